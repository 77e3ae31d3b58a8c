# Run by the build (cmake -P): builds the editor page in UI_DIR with NPM and
# touches STAMP. A fresh checkout gets its locked dependencies first.
# Where the machine's Node.js is too old for the page, scripts/setup.sh put a
# pinned one in the build tree (NODE_DIR, or the checkout's build/ for
# another build tree): npm and the page's tools then run with it, whoever
# started the build.
foreach(dir IN ITEMS "${NODE_DIR}" "${CHECKOUT_NODE_DIR}")
  if(EXISTS "${dir}/bin/node")
    set(ENV{PATH} "${dir}/bin:$ENV{PATH}")
    set(NPM "${dir}/bin/npm")
    break()
  endif()
endforeach()
if(NOT EXISTS "${UI_DIR}/node_modules/.package-lock.json")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "npm ci failed in ${UI_DIR}")
  endif()
endif()
execute_process(COMMAND "${NPM}" run build WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "npm run build failed in ${UI_DIR}")
endif()
file(TOUCH "${STAMP}")
