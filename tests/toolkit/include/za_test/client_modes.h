// The client's two transports, for tests that run a case in each.
//
//   class Killed : public Fixture, public ::testing::WithParamInterface<za_test::ModeCase> {};
//   INSTANTIATE_TEST_SUITE_P(Modes, Killed, ::testing::ValuesIn(za_test::clientModes),
//                            za_test::ModeCaseName());
#pragma once

#include <ostream>
#include <string>

namespace za_test {

struct ModeCase {
    int mode;           // connect's mode: 2 VEZOVO32's packets, 1 the bridge
    const char *name;   // in test names: "library", "bridge"
    const char *word;   // as the stand-in lists a client: "library", "copydata"
    const char *colour; // a colour to write, one per mode so their writes differ
};

inline constexpr ModeCase clientModes[] = {{2, "library", "library", "blue"},
                                           {1, "bridge", "copydata", "pink"}};

// GoogleTest prints a case by its name, not its bytes.
inline void PrintTo(const ModeCase &c, std::ostream *out)
{
    *out << c.name;
}

// For INSTANTIATE_TEST_SUITE_P: a case is named by its mode's name.
struct ModeCaseName {
    template <class Info> std::string operator()(const Info &info) const { return info.param.name; }
};

} // namespace za_test
