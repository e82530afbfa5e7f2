#pragma once
// The job and task tables of state.db. They belong to the task runtime, which builds on the store; their text lives
// here so that the build step making a new home's state.db image takes them in without reaching up a layer.

namespace vantro::store {

// The tables and indexes; every statement is of the IF NOT EXISTS kind, so running it again changes nothing.
extern const char* const kTaskSchema;

}  // namespace vantro::store
