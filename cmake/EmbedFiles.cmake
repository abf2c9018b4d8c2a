# Embeds files into the program byte for byte, as a generated C++ source of byte arrays.
#
# Included from CMakeLists.txt, it defines tarnwick_embed_files(); run with `cmake -P`, it writes
# the source:
#   cmake -DOUTPUT=<file.cpp> -DSYMBOL=<function name> -DHEADER=<include> -DINPUTS=<a;b;...>
#         [-DBASE=<folder>] [-DMEDIA_TYPES=ON] [-DSCAN=ON] [-DINCBIN=ON] [-DENCODED=<folder>]
#         -P EmbedFiles.cmake
# The generated function returns a span of EmbeddedFile {name, bytes, size, media type, SHA-256},
# ordered by name in byte order. A name is the file's path relative to BASE ("assets/app.js"), or
# its bare file name without BASE; with MEDIA_TYPES each entry carries the media type of its
# extension. With SCAN the inputs are every file under BASE as it is when the script runs (for a
# folder another build step has just written). With INCBIN the bytes are not written out as
# arrays but linked from the files themselves by the assembler's .incbin, from a second
# generated source <file>.s (quick to build for large files); that source names each file's
# digest in a comment (kept: a .s file is not preprocessed), so it changes, and no compiler
# cache reuses its object, whenever a file does. With ENCODED (and INCBIN) a file's compressed
# forms are linked beside it when that folder holds them under its digest ("<sha256>.gz",
# "<sha256>.br", as web/build.mjs writes them), so a form always belongs to exactly those bytes.

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_policy(SET CMP0007 NEW)
  if(SCAN)
    file(GLOB_RECURSE INPUTS LIST_DIRECTORIES false ${BASE}/*)
  endif()
  list(REMOVE_ITEM INPUTS "")
  list(SORT INPUTS)
  set(assembly "")
  set(externs "")
  set(arrays "")
  if(NOT SYMBOL_PREFIX)
    string(MAKE_C_IDENTIFIER "${SYMBOL}" SYMBOL_PREFIX)
  endif()
  set(entries "")
  set(index 0)
  set(types_js "text/javascript")
  set(types_css "text/css")
  set(types_woff2 "font/woff2")
  set(types_woff "application/font-woff")
  set(types_svg "image/svg+xml")
  set(types_png "image/png")
  set(types_ico "image/x-icon")
  set(types_html "text/html")
  set(types_webmanifest "application/manifest+json")
  set(types_json "application/json")
  foreach(input ${INPUTS})
    if(BASE)
      file(RELATIVE_PATH name ${BASE} ${input})
    else()
      get_filename_component(name ${input} NAME)
    endif()
    string(REPLACE "\\" "\\\\" name "${name}")
    string(REPLACE "\"" "\\\"" name "${name}")
    set(type "")
    if(MEDIA_TYPES)
      get_filename_component(extension ${input} LAST_EXT)
      string(TOLOWER "${extension}" extension)
      string(REGEX REPLACE "^\\." "" extension "${extension}")
      if(DEFINED types_${extension})
        set(type ", \"${types_${extension}}\"")
      else()
        set(type ", \"application/octet-stream\"")
      endif()
    endif()
    file(SHA256 ${input} digest)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," digest_bytes "${digest}")
    string(APPEND arrays "const unsigned char digest_${index}[] = {${digest_bytes}};\n")
    file(SIZE ${input} size)
    if(INCBIN)
      # Named after the table's function, so two tables never share a symbol; hidden, so they
      # stay inside the program.
      set(label "${SYMBOL_PREFIX}_${index}")
      string(REPLACE "\\" "\\\\" quoted "${input}")
      string(REPLACE "\"" "\\\"" quoted "${quoted}")
      string(APPEND externs "extern \"C\" const unsigned char ${label}[];\n")
      string(APPEND assembly "    .global ${label}\n    .hidden ${label}\n${label}: # sha256 ${digest}\n")
      string(APPEND assembly "    .incbin \"${quoted}\"\n    .byte 0\n")
      set(data "${label}")
      set(forms "")
      foreach(form gz br)
        set(form_file "${ENCODED}/${digest}.${form}")
        if(ENCODED AND EXISTS "${form_file}")
          file(SIZE "${form_file}" form_size)
          string(REPLACE "\\" "\\\\" form_quoted "${form_file}")
          string(REPLACE "\"" "\\\"" form_quoted "${form_quoted}")
          string(APPEND externs "extern \"C\" const unsigned char ${label}_${form}[];\n")
          string(APPEND assembly "    .global ${label}_${form}\n    .hidden ${label}_${form}\n")
          string(APPEND assembly "${label}_${form}:\n    .incbin \"${form_quoted}\"\n")
          string(APPEND forms ", ${label}_${form}, ${form_size}")
        else()
          string(APPEND forms ", nullptr, 0")
        endif()
      endforeach()
    else()
      file(READ ${input} hex HEX)
      string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
      # A trailing zero keeps empty files valid arrays; it is not counted in the size.
      string(APPEND arrays "const unsigned char file_${index}[] = {\n    ${bytes}0x00};\n")
      set(data "file_${index}")
    endif()
    if(NOT MEDIA_TYPES)
      set(type ", nullptr")
    endif()
    if(NOT INCBIN)
      set(forms "")
    endif()
    string(APPEND entries "    {\"${name}\", ${data}, ${size}${type}, digest_${index}${forms}},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  if(INCBIN)
    set(source "# Generated by cmake/EmbedFiles.cmake; do not edit.\n    .section .rodata\n")
    string(APPEND source "    .balign 16\n${assembly}    .section .note.GNU-stack,\"\",@progbits\n")
    file(WRITE ${OUTPUT}.s.tmp "${source}")
    file(COPY_FILE ${OUTPUT}.s.tmp ${OUTPUT}.s ONLY_IF_DIFFERENT)
    file(REMOVE ${OUTPUT}.s.tmp)
  endif()
  set(content "// Generated by cmake/EmbedFiles.cmake; do not edit.\n#include \"${HEADER}\"\n\n")
  string(APPEND content "${externs}namespace {\n${arrays}\nconst tarnwick::util::EmbeddedFile files[] = {\n")
  string(APPEND content "${entries}    {nullptr, nullptr, 0}};\n} // namespace\n\n")
  string(APPEND content "std::span<const tarnwick::util::EmbeddedFile> ${SYMBOL}() {\n")
  string(APPEND content "    return {files, ${index}};\n}\n")
  file(WRITE ${OUTPUT}.tmp "${content}")
  file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
  file(REMOVE ${OUTPUT}.tmp)
  return()
endif()

# tarnwick_embed_files(TARGET <target> SYMBOL <qualified function> HEADER <include>
#                      NAME <name> [GLOB <pattern> | BASE <folder>] [MEDIA_TYPES])
# Adds to TARGET a generated source defining SYMBOL (declared in HEADER) over the files matching
# GLOB, or every file under BASE (named by relative path); neither gives an empty table. The
# source is regenerated when any of them changes or one is added or removed.
function(tarnwick_embed_files)
  cmake_parse_arguments(ARG "MEDIA_TYPES" "TARGET;SYMBOL;HEADER;GLOB;NAME;BASE" "" ${ARGN})
  set(extra "")
  if(ARG_BASE)
    # Every file under BASE, named by its relative path.
    file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${ARG_BASE}/*)
    list(APPEND extra "-DBASE=${ARG_BASE}")
  elseif(ARG_GLOB)
    file(GLOB inputs CONFIGURE_DEPENDS ${ARG_GLOB})
  endif()
  if(ARG_MEDIA_TYPES)
    list(APPEND extra "-DMEDIA_TYPES=ON")
  endif()
  list(SORT inputs)
  set(output ${CMAKE_BINARY_DIR}/generated/embedded/${ARG_NAME}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -DSYMBOL=${ARG_SYMBOL} -DHEADER=${ARG_HEADER}
            "-DINPUTS=${inputs}" ${extra} -P ${CMAKE_SOURCE_DIR}/cmake/EmbedFiles.cmake
    DEPENDS ${inputs} ${CMAKE_SOURCE_DIR}/cmake/EmbedFiles.cmake
    COMMENT "Embedding ${ARG_NAME}"
    VERBATIM)
  # A table is its own object file in a unity build too, so that a program bringing its own table
  # (the server without the web client) leaves the library's out at link time.
  set_source_files_properties(${output} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_sources(${ARG_TARGET} PRIVATE ${output})
endfunction()

# tarnwick_embed_blob(TARGET <target> SYMBOL <C symbol> FILE <file> SHA256 <digest>)
# Links one large file into TARGET with the assembler's .incbin (no generated source to compile):
# the bytes lie between SYMBOL and SYMBOL_end. The file's SHA-256 must equal the pinned digest.
function(tarnwick_embed_blob)
  cmake_parse_arguments(ARG "" "TARGET;SYMBOL;FILE;SHA256" "" ${ARGN})
  file(SHA256 ${ARG_FILE} actual)
  if(NOT actual STREQUAL ARG_SHA256)
    message(FATAL_ERROR "${ARG_FILE} has SHA-256 ${actual}, expected ${ARG_SHA256}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARG_FILE})
  set(output ${CMAKE_BINARY_DIR}/generated/embedded/${ARG_SYMBOL}.S)
  file(CONFIGURE OUTPUT ${output} CONTENT "\
    .section .rodata
    .balign 16
    .global ${ARG_SYMBOL}
${ARG_SYMBOL}:
    .incbin \"${ARG_FILE}\"
    .global ${ARG_SYMBOL}_end
${ARG_SYMBOL}_end:
    .byte 0
    .section .note.GNU-stack,\"\",@progbits
")
  set_source_files_properties(${output} PROPERTIES OBJECT_DEPENDS ${ARG_FILE})
  target_sources(${ARG_TARGET} PRIVATE ${output})
endfunction()
