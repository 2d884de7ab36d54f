# Writes a C++ header holding text files as string constants, one per file, named after the file's
# stem (cmake -DOUTPUT=<header> -DNAMESPACE=<namespace> -DINPUTS=<file|file...> -P EmbedText.cmake).
# The texts go in raw string literals, so they must not hold the delimiter `)embedded"`.
set(out "#pragma once\n// Generated from ${NAMESPACE} text files at build time by cmake/EmbedText.cmake: edit the files.\n\nnamespace ${NAMESPACE} {\n")
string(REPLACE "|" ";" inputs "${INPUTS}")
foreach(input ${inputs})
  get_filename_component(name "${input}" NAME_WE)
  file(READ "${input}" text)
  string(FIND "${text}" ")embedded\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${input} holds the raw-string delimiter )embedded\"")
  endif()
  string(APPEND out "inline constexpr const char* ${name} = R\"embedded(${text})embedded\";\n")
endforeach()
string(APPEND out "}  // namespace ${NAMESPACE}\n")
# Rewritten only when it changes, so the sources that include it are not rebuilt for nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL out)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${out}")
