// Command-line forms.
#include <gtest/gtest.h>
