import { invoke } from '../bridge';
import type { ManagedResource, ManagedResourceKind, ManagedResourceUpsertReq } from '../records';

export const managedResourceList = (kind?: ManagedResourceKind, workspace_id?: string) =>
  invoke<ManagedResource[]>('managed_resource_list', {
    req: { ...(kind ? { kind } : {}), ...(workspace_id ? { workspace_id } : {}) },
  });

export const managedResourceUpsert = (req: ManagedResourceUpsertReq) =>
  invoke<ManagedResource>('managed_resource_upsert', { req });

export const managedResourceDelete = (resource_id: string) =>
  invoke<null>('managed_resource_delete', { req: { resource_id } });
