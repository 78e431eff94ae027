// Shared helpers for the test programs.
#include "tests/test_support.h"
