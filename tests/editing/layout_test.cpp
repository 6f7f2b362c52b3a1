/*
 * Checks how a layout splits its notation into items and fields, mostly through static_assert, so
 * a wrong parse stops the build instead of failing a run. The one run-time test covers the kept
 * notation and the output bound.
 */
#include "editing/layout.h"

#include <gtest/gtest.h>

namespace reachrate {
namespace {

// Parsing happens at compile time; these checks do too.
constexpr layout record{"(I5,9F8.0)"};
// The repeat count is expanded into separate items: one I5 and nine F8.0 make 10.
static_assert(record.item_count == 10 && record.field_count == 10);
static_assert(record.items[0].kind == item_kind::integer && record.items[0].width == 5);
static_assert(record.items[9].kind == item_kind::fixed && record.items[9].width == 8 &&
              record.items[9].decimals == 0);
static_assert(record.text() == "(I5,9F8.0)");

constexpr layout closing{"('  END FTABLE',I4,/)"};
// Text and the slash are items but take no value, so only I4 counts as a field.
static_assert(closing.item_count == 3 && closing.field_count == 1);
static_assert(closing.items[0].kind == item_kind::text && closing.literal(closing.items[0]) == "  END FTABLE");
static_assert(closing.items[2].kind == item_kind::line_end);

constexpr layout quoted{"(1X,'it''s',2F10.3)"};
static_assert(quoted.items[0].kind == item_kind::blanks && quoted.items[0].width == 1);
static_assert(quoted.literal(quoted.items[1]) == "it's");
static_assert(quoted.items[3].decimals == 3 && quoted.field_count == 2);

constexpr layout free_row{"(4G10,'  ')"};
static_assert(free_row.field_count == 4 && free_row.items[3].kind == item_kind::free && free_row.items[3].width == 10);
// Four fields of 10, two blanks of text and one character for the line end: 43.
static_assert(free_row.max_output_chars() == 4 * 10 + 2 + 1);

TEST(Layout, KeepsItsNotationForDiagnostics) {
  EXPECT_EQ(closing.text(), "('  END FTABLE',I4,/)");
  EXPECT_EQ(record.max_output_chars(), 5u + 9 * 8 + 1);
}

}  // namespace
}  // namespace reachrate
