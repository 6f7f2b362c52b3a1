// The rating table of one reach: 19 rows of depth, surface area, volume,
// discharge and flow-through time, from its trapezoidal channel, floodplain
// and Manning's equation. A pure function of the record, exact to the bit.
#pragma once

#include "reach/reach_values.h"

namespace reachrate {

rating_table compute_rating_table(const reach_record& record);

// The tables of count records, each the table compute_rating_table gives,
// to the bit: several reaches at once, one a lane, so that their operations
// share the vector unit's instructions and the waits of one (its arc
// tangents, divisions, powers) overlap the work of the others; eight at a
// time where the processor has AVX-512, else four. into: every row of each
// written.
void compute_rating_tables(const reach_record* records, int count, rating_table* into);
// The ways, for the tests: one reach at a time, four lanes (in the vector
// unit of every x86-64 processor, or with AVX2), eight lanes with AVX-512
// and four lanes for what remains.
enum class rating_lanes : unsigned char { one, four, four_avx2, eight_avx512 };
void compute_rating_tables(const reach_record* records, int count, rating_table* into, rating_lanes lanes);
bool has_avx512_lanes();

}  // namespace reachrate
