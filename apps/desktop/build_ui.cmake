# Build step of the embedded front end: builds apps/desktop/ui (npm ci only when its node_modules is
# missing), then embeds dist/ with the embed_assets tool. Inputs: UI_DIR, EMBED_TOOL, OUTPUT.
# The build runs only when an input differs from the one the embedded file was made from: the front end's
# sources, its settings, the installed packages, the embed tool and this script, compared by content
# (${OUTPUT}.inputs).

# Build folders of one checkout share ui/dist: one build's embedding must not read another's half-written
# dist/, so they take turns. The lock goes when this process ends, however it ends.
file(LOCK "${UI_DIR}/.build.lock")

if(NOT EXISTS "${UI_DIR}/node_modules")
  execute_process(COMMAND npm ci --no-audit --no-fund WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "npm ci failed in ${UI_DIR}")
  endif()
endif()

# vite copies public/ into dist/ as it is.
file(GLOB_RECURSE inputs LIST_DIRECTORIES false FOLLOW_SYMLINKS RELATIVE "${UI_DIR}"
     "${UI_DIR}/src/*" "${UI_DIR}/bench/*" "${UI_DIR}/public/*")
# vite takes VITE_ variables from .env files and from the environment into the build.
file(GLOB env_files LIST_DIRECTORIES false RELATIVE "${UI_DIR}" "${UI_DIR}/.env*")
list(APPEND inputs ${env_files})
list(APPEND inputs index.html package.json package-lock.json tsconfig.json vite.config.ts
     node_modules/.package-lock.json)
list(SORT inputs)
set(digests "")
foreach(input IN LISTS inputs)
  if(EXISTS "${UI_DIR}/${input}")
    file(SHA256 "${UI_DIR}/${input}" digest)
  else()
    set(digest missing)
  endif()
  string(APPEND digests "${digest} ${input}\n")
endforeach()
file(SHA256 "${EMBED_TOOL}" digest)
string(APPEND digests "${digest} embed tool\n")
file(SHA256 "${CMAKE_CURRENT_LIST_FILE}" digest)
string(APPEND digests "${digest} build recipe\n")
execute_process(COMMAND "${CMAKE_COMMAND}" -E environment OUTPUT_VARIABLE environment)
string(REGEX MATCHALL "\n(VITE_|NODE_ENV=)[^\n]*" environment "\n${environment}")
list(SORT environment)
string(APPEND digests "environment:${environment}\n")

set(stamp "${OUTPUT}.inputs")
if(EXISTS "${OUTPUT}" AND EXISTS "${stamp}")
  file(READ "${stamp}" previous)
  if(previous STREQUAL digests)
    return()
  endif()
endif()

# A failed build below leaves no stamp, so the next build tries again.
file(REMOVE "${stamp}")
execute_process(COMMAND npm run build WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "npm run build failed in ${UI_DIR}")
endif()
execute_process(COMMAND "${EMBED_TOOL}" "${UI_DIR}/dist" "${OUTPUT}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "embedding ${UI_DIR}/dist failed")
endif()
file(WRITE "${stamp}" "${digests}")
