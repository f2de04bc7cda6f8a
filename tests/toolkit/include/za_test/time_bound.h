// Time bounds of tests on an emulated machine.
//
//   ASSERT_TRUE(za_test::pumpUntil(done, za_test::timeBound(5000)));
//
// Where the tests run on the emulated 32-bit machine (scripts/lib/guest32.sh),
// everything is several times slower and a Wine program takes seconds to
// start; the machine sets ZA_TIME_FACTOR, and bounds that a start or a
// round trip must meet are multiplied by it. Everywhere else the factor is
// 1: native runs keep their bounds.
#pragma once

namespace za_test {

// The factor a ZA_TIME_FACTOR value gives: a whole number from 1 to 99;
// anything else (unset, empty, a word, out of range) gives 1.
int parseTimeFactor(const char *text);

// This process's factor, read once; a value that is set but refused is
// reported once on standard error.
int timeFactor();

// ms times the factor (at most the largest int).
int timeBound(int ms);

} // namespace za_test
