#pragma once
// A program's memory is freed by the kernel before its parent learns of the exit: milliseconds for one of
// this size, most of what an exit costs once the data is durable. A clone sharing that memory and holding
// no file of the program's takes the freeing on.

namespace vantro::engine {

// The last step before the process ends. The clone holds no descriptor once this returns (a reader of the
// program's output sees its end with the exit), is born with every signal blocked, and ends as soon as the
// program has, stopped or not (the kernel kills it then): the memory goes then. When no clone can be made,
// nothing changes and the exit frees the memory itself. Once per process; a second call does nothing.
void hand_memory_to_clone();

}  // namespace vantro::engine
