#pragma once
// The job and task tables of state.db. A header of its own: the build step that makes a new home's state.db
// image takes them in too.

namespace vantro::task {

// The tables and indexes; every statement is of the IF NOT EXISTS kind, so running it again changes nothing.
extern const char* const kTaskSchema;

}  // namespace vantro::task
