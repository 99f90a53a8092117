# SPDX-License-Identifier: MIT
# Writes OUTPUT, a C++ source defining kPageFiles from the files FILES (a list, each
# named by its file name), so that the page is part of the tool:
#   cmake -DOUTPUT=page_files.cpp -DFILES="a;b" -P embed_page.cmake
set(source "/* Made by embed_page.cmake from host/serve/page/; not to be edited. */\n")
string(APPEND source "#include \"host/serve/page_files.h\"\n\nnamespace {\n")
set(table "")
set(index 0)
foreach(file IN LISTS FILES)
  get_filename_component(name "${file}" NAME)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND source "const unsigned char kFile${index}[] = {${bytes}0};\n")
  string(APPEND table "    {\"${name}\", kFile${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND source "} // namespace\n\nconst PageFile kPageFiles[] = {\n${table}};\n")
string(APPEND source "const size_t kPageFileCount = ${index};\n")
file(WRITE "${OUTPUT}.new" "${source}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
