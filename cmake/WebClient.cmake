# The web client's build: npm packages from the committed lock file, then web/build.mjs into
# <build>/web, then the file table of that folder embedded into a target.
#
# Included from CMakeLists.txt, it defines tarnwick_web_client(); run with `cmake -P`, it is the
# npm step:
#   cmake -DNPM=<npm> -DWEB=<web folder> [-DSTAMP=<file>] [-DIF_MISSING=ON] -P WebClient.cmake
# which runs `npm ci` in the web folder (with IF_MISSING only when its node_modules is not
# installed) and then touches STAMP.

if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT IF_MISSING OR NOT EXISTS "${WEB}/node_modules/.package-lock.json")
    message(STATUS "Installing the web client's npm packages (npm ci)")
    execute_process(
      COMMAND "${NPM}" ci --no-fund --no-audit --loglevel=error
      WORKING_DIRECTORY "${WEB}"
      RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "npm ci failed in ${WEB} (${result})")
    endif()
  endif()
  if(STAMP)
    file(TOUCH "${STAMP}")
  endif()
  return()
endif()

# tarnwick_web_client(TARGET <target> SYMBOL <qualified function> HEADER <include>
#                     OPENAPI_TOOL <executable target>)
# Builds the web client into ${CMAKE_BINARY_DIR}/web (and its files' compressed forms into
# ${CMAKE_BINARY_DIR}/web-encoded) whenever a file under web/src or web/public,
# the build script, the package files or the table generator changes, and adds the table of
# that folder to TARGET. Sets TARNWICK_NODE and TARNWICK_WEB_OUT for the tests.
#
# Beside it, part of every build: the API types (web/src/api/generated.d.ts, not kept in git)
# generated from the document OPENAPI_TOOL writes, and the type check of the client against
# them. The bundle does not wait for either (esbuild drops types), so TARGET never waits for
# OPENAPI_TOOL, which would be a cycle once the tool links what TARGET's module builds.
function(tarnwick_web_client)
  cmake_parse_arguments(ARG "" "TARGET;SYMBOL;HEADER;OPENAPI_TOOL" "" ${ARGN})
  find_program(TARNWICK_NODE node)
  find_program(TARNWICK_NPM npm)
  if(NOT TARNWICK_NODE OR NOT TARNWICK_NPM)
    message(FATAL_ERROR "The web client needs node and npm (scripts/install-deps installs them); "
                        "-DTARNWICK_WEB=OFF builds without it")
  endif()
  set(web ${CMAKE_SOURCE_DIR}/web)
  set(out ${CMAKE_BINARY_DIR}/web)
  # The compressed forms of the files, by digest, linked beside them.
  set(encoded ${CMAKE_BINARY_DIR}/web-encoded)
  set(npm_stamp ${CMAKE_BINARY_DIR}/web-npm-ci.stamp)
  set(web_stamp ${CMAKE_BINARY_DIR}/web-build.stamp)
  set(table ${CMAKE_BINARY_DIR}/generated/embedded/web_client.cpp)
  set(npm_step ${CMAKE_COMMAND} -DNPM=${TARNWICK_NPM} -DWEB=${web})
  set(npm_script -P ${CMAKE_SOURCE_DIR}/cmake/WebClient.cmake)

  # Only a changed lock file (or package file) installs the packages again.
  add_custom_command(
    OUTPUT ${npm_stamp}
    COMMAND ${npm_step} -DSTAMP=${npm_stamp} ${npm_script}
    DEPENDS ${web}/package-lock.json ${web}/package.json ${CMAKE_SOURCE_DIR}/cmake/WebClient.cmake
    COMMENT "Installing the web client's npm packages"
    VERBATIM)

  # The table is regenerated from the folder as the build script left it (a configure-time list
  # would miss the hashed names of this build); unchanged tables are not rewritten, so the
  # compile after them is skipped.
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${web}/src/* ${web}/public/*)
  # The generated API types are the type check's (below), not the bundle's.
  list(REMOVE_ITEM inputs ${web}/src/api/generated.d.ts)
  add_custom_command(
    OUTPUT ${web_stamp}
    BYPRODUCTS ${table} ${table}.s
    COMMAND ${npm_step} -DIF_MISSING=ON ${npm_script}
    COMMAND ${TARNWICK_NODE} ${web}/build.mjs ${out} ${encoded}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${table} -DSYMBOL=${ARG_SYMBOL} -DHEADER=${ARG_HEADER}
            -DBASE=${out} -DSCAN=ON -DINCBIN=ON -DMEDIA_TYPES=ON -DENCODED=${encoded}
            -P ${CMAKE_SOURCE_DIR}/cmake/EmbedFiles.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${web_stamp}
    DEPENDS ${npm_stamp} ${inputs} ${web}/build.mjs ${web}/tsconfig.json
            ${CMAKE_SOURCE_DIR}/cmake/EmbedFiles.cmake
    COMMENT "Building the web client"
    VERBATIM)
  add_custom_target(tarnwick_web_build DEPENDS ${web_stamp})

  # The document as the server serves it, the types generated from it, and the client checked
  # against them; each step rewrites its output only when it changes.
  set(document ${CMAKE_BINARY_DIR}/generated/openapi.json)
  set(types ${web}/src/api/generated.d.ts)
  set(typecheck_stamp ${CMAKE_BINARY_DIR}/web-typecheck.stamp)
  add_custom_command(
    OUTPUT ${document}
    COMMAND ${ARG_OPENAPI_TOOL} ${document}
    DEPENDS ${ARG_OPENAPI_TOOL}
    COMMENT "Writing the OpenAPI document"
    VERBATIM)
  add_custom_command(
    OUTPUT ${types}
    COMMAND ${npm_step} -DIF_MISSING=ON ${npm_script}
    COMMAND ${TARNWICK_NODE} ${web}/scripts/api-types.mjs ${document} ${types}
    DEPENDS ${document} ${npm_stamp} ${web}/scripts/api-types.mjs
    COMMENT "Generating the web client's API types"
    VERBATIM)
  add_custom_command(
    OUTPUT ${typecheck_stamp}
    COMMAND ${TARNWICK_NODE} ${web}/node_modules/typescript/bin/tsc --noEmit -p ${web}
            --incremental --tsBuildInfoFile ${CMAKE_BINARY_DIR}/web-build-typecheck.tsbuildinfo
    COMMAND ${CMAKE_COMMAND} -E touch ${typecheck_stamp}
    DEPENDS ${types} ${inputs} ${web}/tsconfig.json
    COMMENT "Checking the web client's types against the API"
    VERBATIM)
  add_custom_target(tarnwick_web_typecheck ALL DEPENDS ${typecheck_stamp})
  # Its own object file in a unity build too (see tarnwick_embed_files).
  set_source_files_properties(${table} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_sources(${ARG_TARGET} PRIVATE ${table} ${table}.s)
  add_dependencies(${ARG_TARGET} tarnwick_web_build)
  set(TARNWICK_WEB_OUT ${out} PARENT_SCOPE)
endfunction()
