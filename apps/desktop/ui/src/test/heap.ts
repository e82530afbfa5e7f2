// The heap in use after a full collection, for tests that look for memory kept by mistake. The modules are
// Node's own and named at run time: the app's types know no Node.
interface NodeHeap {
  gc: () => void;
  heapUsed: () => number;
}

let heap: NodeHeap | null = null;

async function nodeHeap(): Promise<NodeHeap> {
  if (heap) return heap;
  const [v8, vm] = ['node:v8', 'node:vm'];
  const { setFlagsFromString } = await import(/* @vite-ignore */ v8);
  const { runInNewContext } = await import(/* @vite-ignore */ vm);
  setFlagsFromString('--expose-gc');
  const proc = (globalThis as unknown as { process: { memoryUsage: () => { heapUsed: number } } }).process;
  heap = { gc: runInNewContext('gc'), heapUsed: () => proc.memoryUsage().heapUsed };
  return heap;
}

export async function heapAfterGc(): Promise<number> {
  const h = await nodeHeap();
  h.gc();
  return h.heapUsed();
}
