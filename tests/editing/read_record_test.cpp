/*
 * Reads records from text held in memory or in a file and checks both the outcome and the values.
 * An outcome of 0 means a record was read, 115 a field that is no number, and -1 the end of the
 * input. The tests go from single fields to whole records, then to input that ends or is buffered
 * awkwardly. One test compares the reader of eight fields at once with the reader of single
 * fields, which serves as its reference.
 */
#include "editing/read_record.h"

#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "support/temp_folder.h"

namespace reachrate {
namespace {

constexpr layout one_integer{"(I5)"};
constexpr layout one_number{"(F8.0)"};
constexpr layout two_numbers_with_decimals{"(F8.2,F8.0)"};
constexpr layout short_record{"(I5,F8.0,F8.0)"};

struct integer_case {
  const char* line;
  int outcome;
  std::int32_t value;
};

TEST(ReadRecord, IntegerFields) {
  // Blanks count for nothing wherever they stand, so "1 2" is 12, and a blank field or a lone sign
  // is 0. A comma ends the field early, as in "3,9", and columns past the width are left alone: I5
  // takes 12345 from "1234567".
  const integer_case cases[] = {
      {"   12\n", 0, 12},  {"12   \n", 0, 12}, {"1 2  \n", 0, 12}, {"  +12\n", 0, 12},
      {"  -12\n", 0, -12}, {"     \n", 0, 0},   {"\n", 0, 0},      {"  -  \n", 0, 0},
      {"3,9  \n", 0, 3},   {"  1.0\n", 115, 0}, {"12-3 \n", 115, 0}, {"  \t12\n", 115, 0},
      {"  1a \n", 115, 0}, {"+-1  \n", 115, 0}, {"99999\n", 0, 99999}, {"-9999\n", 0, -9999},
      {"1234567\n", 0, 12345},
  };
  for (const auto& c : cases) {
    input_stream in;
    attach_input_text(in, c.line);
    // No case expects -777, so a reader that reports success without storing a value fails the
    // comparison below.
    std::int32_t value = -777;
    EXPECT_EQ(read_record<one_integer>(in, value), c.outcome) << '"' << c.line << '"';
    if (c.outcome == 0) {
      EXPECT_EQ(value, c.value) << '"' << c.line << '"';
    }
  }
}

struct number_case {
  const char* line;
  int outcome;
  float value;
};

TEST(ReadRecord, NumberFields) {
  // An exponent may follow E or D in either case, or a bare sign, so "1.5+2" is 150. Once begun
  // after a number it needs digits: "1.5E" is an error, yet "E5" without a number before it is 0.
  // Values out of range are no error; they become infinity or 0.
  const number_case cases[] = {
      {"   12.5 \n", 0, 12.5f}, {"     125\n", 0, 125.0f}, {"   1.5E2\n", 0, 150.0f},
      {"   1.5d2\n", 0, 150.0f}, {"   1.5e2\n", 0, 150.0f}, {"   1.5D2\n", 0, 150.0f},
      {"   1.5+2\n", 0, 150.0f}, {"   15E-1\n", 0, 1.5f},  {"  1 2.5 \n", 0, 12.5f},
      {"        \n", 0, 0.0f},   {"       -\n", 0, 0.0f},  {"    .   \n", 0, 0.0f},
      {"     E5 \n", 0, 0.0f},   {"   -2.5 \n", 0, -2.5f}, {"  +.25  \n", 0, 0.25f},
      {"1.5E - 1\n", 0, 0.15f},  {"0.1     \n", 0, 0.1f},  {"  1E+40 \n", 0, std::numeric_limits<float>::infinity()},
      {"   1E-99\n", 0, 0.0f},   {"1E99999 \n", 0, std::numeric_limits<float>::infinity()},
      {"  1.2.3 \n", 115, 0},    {"  1.5E  \n", 115, 0},  {"  1.5E+ \n", 115, 0},
      {"  1.5-  \n", 115, 0},    {"  12\t   \n", 115, 0}, {"  12x   \n", 115, 0},
      {"  1.5E,3\n", 115, 0},    {"  \r12   \n", 115, 0}, {"  1.5E2.\n", 115, 0},
  };
  for (const auto& c : cases) {
    input_stream in;
    attach_input_text(in, c.line);
    float value = -777;
    EXPECT_EQ(read_record<one_number>(in, value), c.outcome) << '"' << c.line << '"';
    if (c.outcome == 0) {
      EXPECT_EQ(value, c.value) << '"' << c.line << '"';
    }
  }
}

// The shape read_eight_plain_fields takes: blanks, a sign, digits and at
// most one point (one digit at least), blanks.
bool is_plain_field(const std::string& field) {
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  if (i < field.size() && (field[i] == '-' || field[i] == '+')) ++i;
  int digits = 0, points = 0;
  for (; i < field.size() && (std::isdigit(static_cast<unsigned char>(field[i])) || field[i] == '.'); ++i)
    field[i] == '.' ? ++points : ++digits;
  while (i < field.size() && field[i] == ' ') ++i;
  // A blank inside the number stops the scan early: in "  1 2   " it ends at the 2, short of the
  // field's end. A blank field is not plain either, although read alone it gives 0.
  return i == field.size() && digits > 0 && points <= 1;
}

// Eight fields read together take exactly the lines of plain fields, and
// give the values the fields read one by one give.
TEST(ReadRecord, EightPlainFieldsReadTogetherAsOneByOne) {
  if (!has_avx512_fields()) GTEST_SKIP() << "no AVX-512 on this processor: the fields are read one by one";
  std::uint64_t state = 38;
  const auto next = [&state](std::uint64_t n) {
    // The multiplication wraps modulo 2^64 on purpose. The low bits of such a generator repeat
    // after short periods, so the result is taken from the high ones. The fixed start gives the
    // same lines in each run.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (state >> 33) % n;
  };
  // The blank stands twice in this alphabet to be drawn twice as often as any other character.
  constexpr char plain[] = "  0123456789.-";
  constexpr char other[] = " 0123456789.-+,E\t\rx";
  for (int line_number = 0; line_number < 200000; ++line_number) {
    std::string line;
    bool all_plain = true;
    for (int f = 0; f < 8; ++f) {
      std::string field(8, ' ');
      // Fields of kind 0 are plain by construction. They are needed because a line is accepted
      // only if all eight of its fields are plain, which random characters seldom give.
      const int kind = static_cast<int>(next(4));
      if (kind == 0) {  // right-justified digits, a point among them perhaps
        const std::size_t length = 1 + next(8);
        for (std::size_t i = 8 - length; i < 8; ++i) field[i] = static_cast<char>('0' + next(10));
        // The point replaces one of the digits, so a length of at least 2 keeps a digit beside it.
        // With length 3 the digits fill columns 5 to 7, counted from 0, and the sign below goes to
        // column 4.
        if (length > 1 && next(2) == 0) field[8 - length + next(length)] = '.';
        if (length < 8 && next(3) == 0) field[7 - length] = '-';
      } else {
        const char* alphabet = kind == 3 ? other : plain;
        const std::size_t size = kind == 3 ? sizeof(other) - 1 : sizeof(plain) - 1;
        for (char& c : field) c = alphabet[next(size)];
      }
      all_plain = all_plain && is_plain_field(field);
      line += field;
    }
    // The decimals matter only to fields without a point: "    1234" is 1234 with 0 and 12.34 with
    // 2.
    for (const unsigned decimals : {0u, 2u}) {
      float together[8];
      const bool read = read_eight_plain_fields(line.data(), decimals, together);
      // A single field that is not plain must make the whole line be refused, wherever it stands.
      ASSERT_EQ(read, all_plain) << '"' << line << '"';
      if (!read) continue;
      // One cursor serves all eight fields, so each read must leave it at the start of the next.
      field_cursor cursor{line.data(), line.data() + line.size(), true};
      for (int f = 0; f < 8; ++f) {
        float alone = -777;
        ASSERT_EQ(read_number_field(cursor, 8, decimals, alone), field_status::read);
        // Comparing bits also tells -0 from 0, which compare equal as floats.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(alone), std::bit_cast<std::uint32_t>(together[f]))
            << '"' << line.substr(8 * f, 8) << "\" with " << decimals << " decimals";
      }
    }
  }
}

TEST(ReadRecord, DecimalTextGoesToTheNearestDoubleAndThenToTheNearestFloat) {
  // 0.1000000015 lies above the float midpoint of 0.1f and the next float,
  // but its nearest double lies below it: rounding twice gives 0.1f.
  input_stream in;
  attach_input_text(in, "1.000000015E-1\n");
  // The text takes 14 columns, too many for F8.0; the two columns missing from the line read as
  // blanks.
  constexpr layout wide_field{"(F16.0)"};
  float value = 0;
  ASSERT_EQ(read_record<wide_field>(in, value), 0);
  EXPECT_EQ(value, static_cast<float>(1.000000015E-1));
  // A negative zero keeps its sign; a lone sign is a plain zero.
  attach_input_text(in, "      -0\n");
  ASSERT_EQ(read_record<one_number>(in, value), 0);
  // A comparison with -0.0f would accept a plain 0 too, so the sign bit itself is tested.
  EXPECT_TRUE(std::signbit(value));
}

TEST(ReadRecord, WithoutAPointAFieldTakesItsLastDecimalsAsFraction) {
  input_stream in;
  attach_input_text(in, "    1234    1234\n");
  float first = 0, second = 0;
  ASSERT_EQ(read_record<two_numbers_with_decimals>(in, first, second), 0);
  // F8.2 puts the point before the last two digits of "1234"; F8.0 leaves the same digits whole.
  EXPECT_EQ(first, 12.34f);
  EXPECT_EQ(second, 1234.0f);
}

TEST(ReadRecord, CommasLineEndsAndShortLines) {
  input_stream in;
  // The record spans 5 + 8 + 8 = 21 columns, and the comment on the fourth line begins after them.
  attach_input_text(in, "1,2.5,3\n    7\n\n    4     1.5     2.5  and a comment\r\n    5   1.0\r\n");
  std::int32_t number = 0;
  float a = 0, b = 0;
  ASSERT_EQ(read_record<short_record>(in, number, a, b), 0);
  EXPECT_EQ(number, 1);
  EXPECT_EQ(a, 2.5f);
  EXPECT_EQ(b, 3.0f);
  ASSERT_EQ(read_record<short_record>(in, number, a, b), 0);
  EXPECT_EQ(number, 7);
  EXPECT_EQ(a, 0.0f);
  // An empty line is a record of zeros, not the end of the input.
  ASSERT_EQ(read_record<short_record>(in, number, a, b), 0);
  EXPECT_EQ(number, 0);
  ASSERT_EQ(read_record<short_record>(in, number, a, b), 0);
  EXPECT_EQ(number, 4);
  EXPECT_EQ(b, 2.5f);
  // The carriage return falls within the columns of the second field, where it would be an error
  // if it were not dropped with the line end.
  ASSERT_EQ(read_record<short_record>(in, number, a, b), 0);  // CR LF reads like LF
  EXPECT_EQ(number, 5);
  EXPECT_EQ(a, 1.0f);
  EXPECT_EQ(b, 0.0f);
  EXPECT_EQ(read_record<short_record>(in, number, a, b), -1);
  EXPECT_EQ(read_record<short_record>(in, number, a, b), -1);
}

// A last line without a line end reads as if it had one, a carriage return
// at its very end included; after it the end is reported, and again.
TEST(ReadRecord, ALastLineWithoutItsLineEndIsRead) {
  struct unended_case {
    const char* text;
    int outcome;
    std::int32_t number;
    float b;
  };
  const unended_case cases[] = {{"    1     2.5     3.0", 0, 1, 3.0f},
                                {"    1", 0, 1, 0.0f},
                                {"    1     2.5     3.0 trailing", 0, 1, 3.0f},
                                {"    1     2.5\r", 0, 1, 0.0f},
                                {"  1.0", 115, 0, 0.0f},
                                {"", -1, 0, 0.0f}};
  for (const unended_case& c : cases) {
    SCOPED_TRACE(c.text);
    input_stream in;
    attach_input_text(in, c.text);
    std::int32_t number = 0;
    float a = 0, b = 0;
    EXPECT_EQ(read_record<short_record>(in, number, a, b), c.outcome);
    if (c.outcome == 0) {
      EXPECT_EQ(number, c.number);
      EXPECT_EQ(b, c.b);
    }
    // The last line is used up even when its field was in error, so the next read finds the end
    // and not the same line again.
    EXPECT_EQ(read_record<short_record>(in, number, a, b), -1);
    EXPECT_EQ(read_record<short_record>(in, number, a, b), -1) << "the end is reported again";
  }
}

TEST(ReadRecord, LinesLongerThanTheBufferKeepTheirFirstColumns) {
  testing::temp_folder folder;
  const std::string path = folder.file("long.dat");
  // The first line is far longer than the 4096 given to attach_input. Reading 43 next shows that
  // the rest of that line was skipped and not taken for further records.
  testing::write_file(path, "   42     1.5     2.5" + std::string(300000, 'x') + "\n   43\n" +
                                "   44" + std::string(10000, ' ') + "  ");
  input_stream in;
  attach_input(in, ::open(path.c_str(), O_RDONLY), path, nullptr, 4096);
  std::int32_t number = 0;
  float a = 0, b = 0;
  ASSERT_EQ(read_record<short_record>(in, number, a, b), 0);
  EXPECT_EQ(number, 42);
  EXPECT_EQ(b, 2.5f);
  ASSERT_EQ(read_record<short_record>(in, number, a, b), 0);
  EXPECT_EQ(number, 43);
  ASSERT_EQ(read_record<short_record>(in, number, a, b), 0) << "a long last line without its line end";
  EXPECT_EQ(number, 44);
  EXPECT_EQ(read_record<short_record>(in, number, a, b), -1);
  ::close(in.fd);
}

}  // namespace
}  // namespace reachrate
