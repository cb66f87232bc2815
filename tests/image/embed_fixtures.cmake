# cmake -DOUTPUT=FILE.cpp -DFIXTURES=a|b|... -P embed_fixtures.cmake
# Writes a source file holding the bytes of each fixture, found by its file name through
# fixtureBytes() (fixtures.h), so that the test program needs no path to the source tree.
set(text "// Made by tests/image/embed_fixtures.cmake from tests/image/fixtures/.\n")
string(APPEND text "#include \"tests/image/fixtures.h\"\n\n#include <cstring>\n\nnamespace {\n\n")
set(table "")
set(index 0)
string(REPLACE "|" ";" FIXTURES "${FIXTURES}")
foreach(fixture IN LISTS FIXTURES)
  file(READ ${fixture} content HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," content "${content}")
  get_filename_component(name ${fixture} NAME)
  file(SIZE ${fixture} size)
  string(APPEND text "const unsigned char kFixture${index}[] = {${content}0};\n")
  string(APPEND table "    {\"${name}\", kFixture${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND text "\nstruct Embedded {\n    const char* name;\n    const unsigned char* bytes;\n"
                   "    size_t size;\n};\n\nconst Embedded kAll[] = {\n${table}};\n\n}  // namespace\n\n")
string(APPEND text "std::vector<uint8_t> fixtureBytes(const std::string& name) {\n"
                   "    for (const Embedded& fixture : kAll) {\n"
                   "        if (name == fixture.name) {\n"
                   "            return {fixture.bytes, fixture.bytes + fixture.size};\n"
                   "        }\n    }\n    throw std::runtime_error(\"no fixture \" + name);\n}\n")
file(WRITE ${OUTPUT} "${text}")
