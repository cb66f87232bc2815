// The image tests' fixtures (tests/image/fixtures/, made by make_fixtures.sh with the peers),
// built into the test program.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// The bytes of the fixture file `name`, e.g. "linear.hex". Throws std::runtime_error for a
// name that is not a fixture.
std::vector<uint8_t> fixtureBytes(const std::string& name);
