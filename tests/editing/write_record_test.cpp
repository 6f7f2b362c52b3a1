/*
 * Captures what write_record puts out for a layout and its values and compares it character by
 * character, line ends included. The last test writes enough records to pass through the buffer
 * many times.
 */
#include "editing/write_record.h"

#include <gtest/gtest.h>

#include "support/stream_capture.h"

namespace reachrate {
namespace {

using testing::capture_output;

constexpr layout heading_with_slash{"(1X,'AB',/)"};
constexpr layout pending_blanks_dropped{"(I3,2X,/,3X,F5.1,4X)"};
constexpr layout mixed{"(1X,I5,F8.3,2F8.1,'|')"};

TEST(WriteRecord, SlashEndsTheLineAndATrailingSlashWritesAnEmptyLine) {
  EXPECT_EQ(capture_output([](output_stream& out) { write_record<heading_with_slash>(out); }), " AB\n\n");
}

TEST(WriteRecord, BlanksArePlacedOnlyBeforeALaterItemOfTheSameLine) {
  // The 2X before the slash and the 4X at the end leave no trace, while 3X moves "  2.5" three
  // columns right.
  EXPECT_EQ(capture_output([](output_stream& out) {
              write_record<pending_blanks_dropped>(out, std::int32_t{7}, 2.5f);
            }),
            "  7\n     2.5\n");
}

TEST(WriteRecord, FieldsInLayoutOrderWithRepeatCounts) {
  EXPECT_EQ(capture_output([](output_stream& out) {
              // -0.04 rounds to zero at one decimal and is written without its sign.
              write_record<mixed>(out, std::int32_t{-12}, 2.5f, 820.0f, -0.04f);
            }),
            "   -12   2.500   820.0     0.0|\n");
}

TEST(WriteRecord, ManyRecordsCrossTheBufferWithoutLoss) {
  static constexpr layout row{"(F10.3,F10.3,F10.2,F10.2,F10.1)"};
  const std::string text = capture_output([](output_stream& out) {
    for (int i = 0; i < 100000; ++i) write_record<row>(out, 1.0f, 2.0f, 3.0f, 4.0f, static_cast<float>(i));
  });
  // Five fields of 10 and a line end make 51 characters a record.
  ASSERT_EQ(text.size(), 100000u * 51);
  EXPECT_EQ(text.substr(51 * 99999), "     1.000     2.000      3.00      4.00   99999.0\n");
}

}  // namespace
}  // namespace reachrate
