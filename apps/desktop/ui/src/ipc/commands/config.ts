import { invoke } from '../bridge';
import type {
  ConfigUpdateReq,
  ConfigView,
  CredentialState,
  CredentialVerifyResult,
  OpenAiCompatibleProviderReq,
} from '../records';

export const configGet = () => invoke<ConfigView>('config_get');

export const configSetDefaultModel = (default_model: string, expected_revision: number) =>
  invoke<ConfigView>('config_update', { req: { default_model, expected_revision } });

export const configUpsertOpenAiCompatible = (req: OpenAiCompatibleProviderReq) =>
  invoke<ConfigView>('config_upsert_openai_compatible', { req });

export const configRemoveProvider = (provider_id: string, expected_revision: number, model_id?: string) =>
  invoke<ConfigView>('config_remove_provider', {
    req: { provider_id, expected_revision, ...(model_id ? { model_id } : {}) },
  });

export const credentialList = () => invoke<CredentialState[]>('credential_list');

export const credentialSet = (provider_id: string, value: string) =>
  invoke<CredentialState>('credential_set', { req: { provider_id, value } });

export const credentialDelete = (provider_id: string) =>
  invoke<CredentialState>('credential_delete', { req: { provider_id } });

// The test call goes to the named model of the provider.
export const credentialVerify = (provider_id: string, model_id: string) =>
  invoke<CredentialVerifyResult>('credential_verify', { req: { provider_id, model_id } });

// Sections are replaced whole; the ones left out stay as they are.
export const configUpdate = (req: ConfigUpdateReq) => invoke<ConfigView>('config_update', { req });

// The providers the program knows without any configuration, each ready once its key is set.
export const configCatalog = () => invoke<{ providers: ConfigView['providers'] }>('config_catalog');
