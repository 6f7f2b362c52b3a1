// Must not compile: Q is no item of the field notation.
#include "editing/layout.h"

constexpr reachrate::layout bad{"(I5,Q8.0)"};
