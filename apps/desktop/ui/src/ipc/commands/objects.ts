import { invoke } from '../bridge';
import type { ObjectText } from '../records';

export const objectRead = (object: string, start_line?: number, end_line?: number) =>
  invoke<ObjectText>('object_read', {
    req: { object, ...(start_line !== undefined ? { start_line } : {}), ...(end_line !== undefined ? { end_line } : {}) },
  });
