/*
 * Checks the CSV reader by running texts through an input stream and comparing records, line
 * numbers and messages with an independent result: the fixed-column reader, strtod, or the same
 * row read from its text alone. The first read on a stream also takes in the header, and the
 * csv_input keeps it for the rows that follow, so one csv_input goes with one stream from start to
 * end. Reading goes row by row until an outcome other than read_success. Floats are mostly
 * compared by their bits, since both formats must give the very same values.
 */
#include "csv/csv_input.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "csv/csv_separator.h"
#include "driver/reach_record.h"
#include "editing/read_record.h"
#include "support/temp_folder.h"

namespace reachrate {
namespace {

const std::string header = "RCH,LENGTH,ELUP,ELDN,W1,W2,BKFH,SFP,NCH,NFP\n";

// What reading a whole text gave, including the rows accepted before a bad one.
struct csv_run {
  std::vector<reach_record> records;
  std::vector<std::size_t> lines;  // first line of each row
  // The outcome that ended the reading. After read_all it is never read_success.
  int last_outcome = 0;
  // Stays empty unless the reading ended at a bad row.
  std::string problem;  // "in.csv:LINE: column NAME: ..."
};

csv_run read_all(const std::string& text) {
  input_stream in;
  attach_input_text(in, text);
  // Declared outside the loop because it carries the header and the line count from one row to the
  // next.
  csv_input csv;
  csv_run run;
  while (true) {
    // A new record for each row, so a field the reader failed to set cannot pass with the previous
    // row's value.
    reach_record record;
    run.last_outcome = read_csv_record(in, csv, record);
    if (run.last_outcome != read_success) break;
    run.records.push_back(record);
    run.lines.push_back(csv.row_line);
  }
  if (run.last_outcome == read_bad_csv_row) run.problem = describe_row_problem("in.csv", csv.problem);
  return run;
}

// Reads fixed-column text up to the first outcome that is not a success. That outcome is not
// returned, so a failure shows just as a shorter vector.
std::vector<reach_record> fixed_records(const std::string& text) {
  input_stream in;
  attach_input_text(in, text);
  std::vector<reach_record> records;
  reach_record record;
  while (read_reach_record(in, record) == read_success) records.push_back(record);
  return records;
}

// Compares bits so that 0 and -0 count as different and no rounding slips through. The reach
// number goes into the output to tell which record failed.
void expect_same_bits(const reach_record& a, const reach_record& b) {
  EXPECT_EQ(a.RCH, b.RCH);
  // Pointers to members let one loop cover the nine floats. A float added to reach_record is not
  // compared until it is listed here.
  const float reach_record::*fields[] = {&reach_record::LENGTH, &reach_record::ELUP, &reach_record::ELDN,
                                         &reach_record::W1,     &reach_record::W2,   &reach_record::BKFH,
                                         &reach_record::SFP,    &reach_record::NCH,  &reach_record::NFP};
  for (const auto field : fields)
    EXPECT_EQ(std::bit_cast<std::uint32_t>(a.*field), std::bit_cast<std::uint32_t>(b.*field)) << a.RCH;
}

// Every shape the format allows at once: a byte-order mark, comments, CR LF,
// columns in another order and case with blanks around the names, extra
// columns with quoted commas, quotes and line ends, quoted and blank-padded
// values, empty and blank lines, and a last line without a line end.
TEST(CsvInput, ReadsTheExampleReachesInEveryShape) {
  const std::string text =
      "\xEF\xBB\xBF# reaches of the example basin\r\n"
      "#exported 2026-12-01, \"quoted\" text, commas\r\n"
      "\r\n"
      " nfp ,Nch,SFP,\"BKFH\",w2,W1,Name,ELDN,ELUP,length,rch\r\n"
      "1.00,1.00,0.1500,1.20,9.0,4.5,\"headwater, \"\"upper\"\" reach\r\nfrom the spring\",1494.5,1520.0,0.85,101\r\n"
      "1.00,1.00,0.0800,2.80,26.0,12.0,,1471.0,1494.5,3.40,102\r\n"
      "\r\n"
      "   \t \r\n"
      "1.00,\"1.00\",0.0100,7.50,140.0,85.0,x,603.1,612.4,  6.25  ,205\r\n"
      "1.00,1.00,0.0015,14.00,610.0,420.0,\"\",93.6,95.2,12.80, \"310\" \r\n"
      "2.20,1.35,0.0400,4.00,55.0,30.0,last,346.2,350.0,2.10,415";
  const csv_run run = read_all(text);
  EXPECT_EQ(run.last_outcome, read_end_of_input) << run.problem;
  const std::vector<reach_record> expected =
      fixed_records(testing::read_file(REACHRATE_SOURCE_DIR "/examples/reaches.dat"));
  ASSERT_EQ(expected.size(), 5u);
  ASSERT_EQ(run.records.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) expect_same_bits(run.records[i], expected[i]);
  EXPECT_EQ(run.lines, (std::vector<std::size_t>{5, 7, 10, 11, 12}));

  // The plain example file has to give the same records as the fixed-column one.
  const csv_run example = read_all(testing::read_file(REACHRATE_SOURCE_DIR "/examples/reaches.csv"));
  ASSERT_EQ(example.records.size(), expected.size()) << example.problem;
  for (std::size_t i = 0; i < expected.size(); ++i) expect_same_bits(example.records[i], expected[i]);
}

TEST(CsvInput, InputsWithoutReaches) {
  // An input without even a header is an empty table, not an error. The last text is a header that
  // ends without a line feed.
  const std::string texts[] = {"", "\n\n", "# only a comment\n", "\xEF\xBB\xBF", header, "\xEF\xBB\xBF" + header + "\n",
                               header.substr(0, header.size() - 1)};
  for (const std::string& text : texts) {
    const csv_run run = read_all(text);
    EXPECT_EQ(run.last_outcome, read_end_of_input) << text;
    EXPECT_TRUE(run.records.empty()) << text;
  }
}

// The value of one number text as a CSV value and as an F8.0 field.
struct both_readings {
  // False when the CSV reader refused the number; csv then stays 0 and says nothing about the
  // value.
  bool csv_read = false;
  float csv = 0;
  float fixed = 0;
};

both_readings read_both(const std::string& number) {
  both_readings both;
  // The number goes into the LENGTH column between values that are known to read well, so a
  // missing record means that the number itself was refused.
  const csv_run run = read_all(header + "1," + number + ",0,0,0,0,0,0,0,0\n");
  both.csv_read = run.records.size() == 1;
  if (both.csv_read) both.csv = run.records[0].LENGTH;
  field_cursor cursor{number.data(), number.data() + number.size(), true};
  // The field is as wide as the text and has no implied decimals, so '125' is 125 and not a scaled
  // value. Unlike the CSV reader, this one accepts an overflowing number and gives infinity.
  EXPECT_EQ(read_number_field(cursor, static_cast<unsigned>(number.size()), 0, both.fixed), field_status::read);
  return both;
}

// The same text gives the same float in both formats: a table of the usual
// forms, then random texts of up to eight characters.
TEST(CsvInput, NumbersReadAsInFixedFields) {
  // Several texts sit at a rounding limit. 3.40282356e38 still rounds down to the largest float,
  // while 3.4028236e38 does not. 7e-46 is just under half of the smallest float and becomes 0.
  // 16777217 is 2^24 + 1, halfway between two floats, and 1.00000006 is just above halfway from 1
  // to the next float.
  for (const std::string& number : std::vector<std::string>{"0", "-0", "+0", "12.5", "125", "1.5E2", "15e-1", "-.5", "5.", ".000001", "0.1", "0.15", "1520.0",
        "3.4028235e38", "3.40282356e38", "3.4028236e38", "1e-45", "7e-46", "1e-50", "0.0000000000000000000001234567890123",
        "123456789012345678901234567890", "16777217", "1.00000006", "00000000000000000001.5"}) {
    const both_readings both = read_both(number);
    if (number == "3.4028236e38") {  // beyond the largest float
      EXPECT_FALSE(both.csv_read);
      EXPECT_TRUE(std::isinf(both.fixed));
      continue;
    }
    ASSERT_TRUE(both.csv_read) << number;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(both.csv), std::bit_cast<std::uint32_t>(both.fixed)) << number;
  }
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 random(11);
  const char* const alphabet = "0123456789";
  for (int i = 0; i < 20000; ++i) {
    std::string number;
    if (random() % 4 == 0) number += random() % 2 ? '-' : '+';
    const unsigned whole = random() % 5;
    // Without whole digits there is at least one digit after the point, so the text always holds a
    // digit and is a valid number.
    const unsigned fraction = whole == 0 ? 1 + random() % 4 : random() % 4;
    for (unsigned k = 0; k < whole; ++k) number += alphabet[random() % 10];
    if (fraction > 0 || random() % 2) number += '.';
    for (unsigned k = 0; k < fraction; ++k) number += alphabet[random() % 10];
    if (random() % 3 == 0) number += std::string(random() % 2 ? "e" : "E-") + alphabet[random() % 10] + alphabet[random() % 5];
    // Texts wider than the eight columns of the fixed field are skipped, so fewer than 20000 are
    // compared.
    if (number.size() > 8) continue;
    const both_readings both = read_both(number);
    // Exponents have two digits and reach 94, so some values lie beyond the largest float. A
    // refusal by the CSV reader is right only where the fixed reader gives infinity.
    if (!both.csv_read) {
      EXPECT_TRUE(std::isinf(both.fixed)) << number;  // only the values beyond the floats are refused
      continue;
    }
    ASSERT_EQ(std::bit_cast<std::uint32_t>(both.csv), std::bit_cast<std::uint32_t>(both.fixed)) << number;
  }
}

// Texts of hundreds of digits: the nearest double, then the nearest float.
TEST(CsvInput, LongNumbersRoundOnceToDoubleThenToFloat) {
  std::mt19937 random(7);
  for (int i = 0; i < 300; ++i) {
    std::string number(1, static_cast<char>('0' + random() % 10));
    number += '.';
    // Between 20 and 989 digits after the point. With the leading digit, the point and an exponent
    // of up to four characters the text stays under the 1000 characters that a value may have.
    const unsigned digits = 20 + random() % 970;
    for (unsigned k = 0; k < digits; ++k) number += static_cast<char>('0' + random() % 10);
    number += 'e';
    // Exponents run from -45 to 37. The value stays below 1e38 and cannot overflow a float, while
    // the low end reaches the smallest floats and zero.
    number += std::to_string(static_cast<int>(random() % 83) - 45);
    const csv_run run = read_all(header + "1,0,0,0,0,0,0,0,0," + number + "\n");
    ASSERT_EQ(run.records.size(), 1u) << run.problem;
    // The two roundings are part of the rule. Going straight from the text to a float could give a
    // neighbouring value in rare cases.
    const float expected = static_cast<float>(std::strtod(number.c_str(), nullptr));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(run.records[0].NFP), std::bit_cast<std::uint32_t>(expected)) << number;
  }
  // Beyond the double's range in their digits, whatever the sign of the exponent.
  const std::pair<std::string, float> beyond[] = {{"1" + std::string(400, '0') + "e-400", 1.0f},
                                                 {"25" + std::string(400, '0') + "e-401", 2.5f},
                                                 {"0." + std::string(400, '0') + "1e50", 0.0f}};
  // The digits alone stand for 1e400, far above a double's limit of about 1.8e308, yet with e-400
  // the value is 1. Digits and exponent have to be weighed together. The last text is 1e-351 and
  // becomes 0.
  for (const auto& [number, value] : beyond) {
    const csv_run run = read_all(header + "1,0,0,0,0,0,0,0,0," + number + "\n");
    ASSERT_EQ(run.records.size(), 1u) << run.problem;
    EXPECT_EQ(run.records[0].NFP, value) << number.size();
  }
}

TEST(CsvInput, ReachNumbers) {
  // A reach number may be written in any number form as long as its value is an integer: 0.0012e4
  // is 12. 9.9999e4 is 99999, the largest number allowed.
  const std::pair<std::string, std::int32_t> good[] = {
      {"1", 1},       {"+7", 7},        {"007", 7},     {"99999", 99999}, {" 42 ", 42},      {"\"5\"", 5},
      {"1000.0", 1000}, {"1e3", 1000}, {"1.5E3", 1500}, {"12.", 12},      {"0.0012e4", 12}, {"9.9999e4", 99999}};
  for (const auto& [text, value] : good) {
    const csv_run run = read_all("rch,length,elup,eldn,w1,w2,bkfh,sfp,nch,nfp\n" + text + ",1,2,3,4,5,6,7,8,9\n");
    ASSERT_EQ(run.records.size(), 1u) << text << run.problem;
    EXPECT_EQ(run.records[0].RCH, value);
    // The last column is checked too, to show that the unusual first value did not shift the ones
    // after it.
    EXPECT_EQ(run.records[0].NFP, 9.0f);
  }
}

// An input that must fail, with the rows to be accepted before the failure and the full message.
struct bad_case {
  std::string text;
  std::size_t reaches_before;
  std::string problem;
};

TEST(CsvInput, BadInputsNameTheLineTheColumnAndTheValue) {
  const std::string good_row = "1,2.5,820,800,20,40,6,0.02,1,1\n";
  // Longer than the 40 characters of a value that a message quotes before it goes on with '...'.
  const std::string fifty(50, 'x');
  const bad_case cases[] = {
      {"RCH,LENGTH,ELUP,ELDN,W1,W2,BKFH,SFP,NCH\n" + good_row, 0,
       "in.csv:1: the header lacks NFP (it has RCH, LENGTH, ELUP, ELDN, W1, W2, BKFH, SFP, NCH)"},
      {"# c\n\nRCH,LENGTH,ELUP,ELDN,W1,W2,BKFH,SFP,NCH,nfp,W1\n", 0,
       "in.csv:3: column W1: named twice in the header, in columns 5 and 11"},
      {"\xEF\xBB" "RCH,LENGTH,ELUP,ELDN,W1,W2,BKFH,SFP,NCH,NFP\n", 0,
       "in.csv:1: the header lacks RCH (it has \xEF\xBBRCH, LENGTH, ELUP, ELDN, W1, W2, BKFH, SFP, NCH, NFP)"},
      {header + good_row + "2,1,2,3,4,,6,7,8,9\n", 1, "in.csv:3: column W2: empty value"},
      {header + "2,1,2,3,4,\"  \",6,7,8,9\n", 0, "in.csv:2: column W2: empty value"},
      {header + "2,1,2,3,4,5,6,7,8,abc\n", 0, "in.csv:2: column NFP: 'abc' is not a number"},
      {header + "2,1.2.3,2,3,4,5,6,7,8,9\n", 0, "in.csv:2: column LENGTH: '1.2.3' is not a number"},
      {header + "2,\"1,5\",2,3,4,5,6,7,8,9\n", 0,
       "in.csv:2: column LENGTH: '1,5' is not a number (a decimal comma? save the file with ';' as the separator, or with points)"},
      {header + "2,\"1,234,5\",2,3,4,5,6,7,8,9\n", 0, "in.csv:2: column LENGTH: '1,234,5' is not a number"},
      {header + "2,1 5,2,3,4,5,6,7,8,9\n", 0, "in.csv:2: column LENGTH: '1 5' is not a number"},
      {header + "2,1.5E,2,3,4,5,6,7,8,9\n", 0, "in.csv:2: column LENGTH: '1.5E' is not a number"},
      {header + "2,1.5d2,2,3,4,5,6,7,8,9\n", 0, "in.csv:2: column LENGTH: '1.5d2' is not a number"},
      {header + "2,1.5+2,2,3,4,5,6,7,8,9\n", 0, "in.csv:2: column LENGTH: '1.5+2' is not a number"},
      {header + "2,.,2,3,4,5,6,7,8,9\n", 0, "in.csv:2: column LENGTH: '.' is not a number"},
      {header + "2,-,2,3,4,5,6,7,8,9\n", 0, "in.csv:2: column LENGTH: '-' is not a number"},
      {header + "2,inf,2,3,4,5,6,7,8,9\n", 0, "in.csv:2: column LENGTH: 'inf' is not a number"},
      {header + "2,nan,2,3,4,5,6,7,8,9\n", 0, "in.csv:2: column LENGTH: 'nan' is not a number"},
      {header + "2,0x1p3,2,3,4,5,6,7,8,9\n", 0, "in.csv:2: column LENGTH: '0x1p3' is not a number"},
      {header + "2,1e39,2,3,4,5,6,7,8,9\n", 0, "in.csv:2: column LENGTH: '1e39' is too large for a 32-bit float"},
      {header + "2,1,-1e400,3,4,5,6,7,8,9\n", 0, "in.csv:2: column ELUP: '-1e400' is too large for a 32-bit float"},
      {header + "2,1,2,3,4,5,6,7,8,1" + std::string(400, '0') + "\n", 0,
       "in.csv:2: column NFP: '1" + std::string(39, '0') + "'... is too large for a 32-bit float"},
      {header + "2,1,2,3,4,5,6,7,8,5" + std::string(400, '0') + "e-50\n", 0,
       "in.csv:2: column NFP: '5" + std::string(39, '0') + "'... is too large for a 32-bit float"},
      {header + "0,1,2,3,4,5,6,7,8,9\n", 0, "in.csv:2: column RCH: '0' is out of range 1 to 99999"},
      {header + "-3,1,2,3,4,5,6,7,8,9\n", 0, "in.csv:2: column RCH: '-3' is out of range 1 to 99999"},
      {header + "100000,1,2,3,4,5,6,7,8,9\n", 0, "in.csv:2: column RCH: '100000' is out of range 1 to 99999"},
      {header + "99999999999999999999999,1,2,3,4,5,6,7,8,9\n", 0,
       "in.csv:2: column RCH: '99999999999999999999999' is out of range 1 to 99999"},
      {header + "1000.5,1,2,3,4,5,6,7,8,9\n", 0, "in.csv:2: column RCH: '1000.5' is not an integer"},
      {header + "1e-1,1,2,3,4,5,6,7,8,9\n", 0, "in.csv:2: column RCH: '1e-1' is not an integer"},
      {header + "1.00001e5,1,2,3,4,5,6,7,8,9\n", 0, "in.csv:2: column RCH: '1.00001e5' is out of range 1 to 99999"},
      {header + "1e99999,1,2,3,4,5,6,7,8,9\n", 0, "in.csv:2: column RCH: '1e99999' is out of range 1 to 99999"},
      {header + good_row + "# a comment after the header\n", 1,
       "in.csv:3: column RCH: '# a comment after the header' is not a number"},
      {header + good_row + "2,1,2\n", 1, "in.csv:3: column ELDN: missing: the row has 3 fields, the header 10"},
      {header + "2\r\n", 0, "in.csv:2: column LENGTH: missing: the row has 1 field, the header 10"},
      {"RCH,LENGTH,ELUP,ELDN,W1,W2,BKFH,SFP,NCH,NFP,NOTE\n2,1,2,3,4,5,6,7,8,9\n", 0,
       "in.csv:2: column NOTE: missing: the row has 10 fields, the header 11"},
      {header + "2,1,2,3,4,5,6,7,8,9,\n", 0, "in.csv:2: column 11: a field beyond the 10 columns of the header"},
      {header + "2,\"1,2,3,4,5,6,7,8,9\n", 0, "in.csv:2: column LENGTH: quote not closed before the end of the input"},
      {"RCH,LENGTH,ELUP,ELDN,W1,W2,BKFH,SFP,NCH,NFP,\"NOTE\n2,1,2,3,4,5,6,7,8,9\n", 0,
       "in.csv:1: column 11: quote not closed before the end of the input"},
      {"NOTE," + header + "\"two\nlines\",1,2,3,4,5,6,7,8,9,10\n\"three\n\nlines\",1,2,3,4,5,6,7,8,bad,10\n", 1,
       "in.csv:6: column NCH: 'bad' is not a number"},
      {header + "2,\"0.8\"5,2,3,4,5,6,7,8,9\n", 0, "in.csv:2: column LENGTH: text after the closing quote"},
      {"RCH,\"LENGTH\" x,ELUP,ELDN,W1,W2,BKFH,SFP,NCH,NFP\n", 0, "in.csv:1: column 2: text after the closing quote"},
      {"NOTE," + header + "\"a\"  b,1,2,3,4,5,6,7,8,9,10\n", 0, "in.csv:2: column NOTE: text after the closing quote"},
      {header + "2,\"0.8\"  ,2,3,4,5,6,7,8,9,\"x\"\n", 0, "in.csv:2: column 11: a field beyond the 10 columns of the header"},
      // Line ends of carriage returns alone, with and without quotes and extra columns.
      {"RCH,LENGTH,ELUP,ELDN,W1,W2,BKFH,SFP,NCH,NFP,NAME\r1,2.5,820,800,20,40,6,0.02,1,1,x\r", 0,
       "in.csv:1: the lines end in carriage returns alone; save the file with line feeds (LF or CR LF)"},
      {"# c\n\"RCH\",LENGTH,ELUP,ELDN,W1,W2,BKFH,SFP,NCH,\"NFP\"\r1,2.5,820,800,20,40,6,0.02,1,1\r", 0,
       "in.csv:2: the lines end in carriage returns alone; save the file with line feeds (LF or CR LF)"},
      {header + "2,1,2,3,4,5,6,7,8," + fifty + "\n", 0,
       "in.csv:2: column NFP: '" + fifty.substr(0, 40) + "'... is not a number"},
      {header + "2,1,2,3,4,5,6,7,8," + std::string(1001, '1') + "\n", 0,
       "in.csv:2: column NFP: '" + std::string(40, '1') + "'... is longer than 1000 characters"},
      {header + "2,1,2,3,4,5,6,7,8,\"a\x1b[2J\tb\r\"\n", 0, "in.csv:2: column NFP: 'a\\x1b[2J\\tb\\r' is not a number"},
      {"RCH,LENGTH,ELUP,ELDN,W1,W2,BKFH,SFP,NCH,NFP,\"\x1b]0;\"\n2,1,2,3,4,5,6,7,8,9\n", 0,
       "in.csv:2: column \\x1b]0;: missing: the row has 10 fields, the header 11"},
  };
  for (const auto& c : cases) {
    const csv_run run = read_all(c.text);
    EXPECT_EQ(run.last_outcome, read_bad_csv_row) << c.problem;
    // Rows ahead of the bad one have already been delivered and stay valid.
    EXPECT_EQ(run.records.size(), c.reaches_before) << c.problem;
    EXPECT_EQ(run.problem, c.problem);
  }
}

// The separator is what the header's first line holds most of outside
// quotes; a comma where there is none, and on a tie.
TEST(CsvInput, SeparatorsFoundFromTheHeader) {
  // Separators within quotes are not counted, and a doubled quote does not end the quoted part. A
  // quote inside a bare field, as in 'NAME 5"', opens nothing, so the two semicolons there
  // outweigh the comma. On a tie the comma wins, and a semicolon wins over a tab.
  const std::pair<std::string, char> lines[] = {
      {"RCH,LENGTH,ELUP", ','},       {"RCH;LENGTH;ELUP", ';'},        {"RCH\tLENGTH\tELUP", '\t'},
      {"RCH", ','},                   {"", ','},                       {"\"A;B;C\",D", ','},
      {"A;\"B,C,D\"", ';'},           {"\"say \"\"a,b,c\"\"\";x;y", ';'}, {"A,B;C", ','},
      {"A;B\tC", ';'},                {"NAME 5\",B;C;D", ';'},          {"\"unclosed,a,b;c", ','},
      {"A; \"B,C,D\";E", ';'},
  };
  for (const auto& [line, separator] : lines) EXPECT_EQ(detect_csv_separator(line), separator) << line;
}

// Spreadsheet files: semicolons or tabs with decimal commas (or points),
// found or given; the same floats as the comma file's points.
TEST(CsvInput, SemicolonAndTabFilesWithDecimalCommas) {
  const std::string commas = testing::read_file(REACHRATE_SOURCE_DIR "/examples/reaches.csv");
  const csv_run expected = read_all(commas);
  ASSERT_EQ(expected.records.size(), 5u);
  for (const char separator : {';', '\t'}) {
    std::string text;
    // Both changes are made in one pass over the characters, so a comma that came from a decimal
    // point is not turned into a separator afterwards.
    for (const char c : commas) text += c == ',' ? separator : c == '.' ? ',' : c;
    // The null character leaves the separator to be found from the header; the other turn gives
    // it. Both must read alike.
    for (const char given : {'\0', separator}) {
      input_stream in;
      attach_input_text(in, text);
      csv_input csv;
      // Set before the first read, because that read splits the header.
      csv.separator = given;
      std::vector<reach_record> records;
      reach_record record;
      int outcome = 0;
      while ((outcome = read_csv_record(in, csv, record)) == read_success) records.push_back(record);
      EXPECT_EQ(outcome, read_end_of_input) << describe_row_problem("in.csv", csv.problem);
      ASSERT_EQ(records.size(), 5u);
      for (std::size_t i = 0; i < records.size(); ++i) expect_same_bits(records[i], expected.records[i]);
    }
  }
  const std::string semicolons = "RCH;LENGTH;ELUP;ELDN;W1;W2;BKFH;SFP;NCH;NFP\n";
  // Points stay valid decimals beside commas, even within one row, as 2.5 and 0,02 show. '2,0' is
  // the integer 2, but '2,5' is no reach number. A header split at '|' holds none of the known
  // separators, so it is taken as a single comma-separated column and the message names the option
  // to use.
  const bad_case cases[] = {
      {semicolons + "1;2.5;820;800;20;40;6;0,02;1;1\n2;1.234,5;2;3;4;5;6;7;8;9\n", 1,
       "in.csv:3: column LENGTH: '1.234,5' is not a number (a thousands separator? write it as 1234,5)"},
      {semicolons + "2;1,5,0;2;3;4;5;6;7;8;9\n", 0, "in.csv:2: column LENGTH: '1,5,0' is not a number"},
      {semicolons + "2;1 234;2;3;4;5;6;7;8;9\n", 0,
       "in.csv:2: column LENGTH: '1 234' is not a number (a thousands separator? write it as 1234)"},
      {semicolons + "2,0;1;2;3;4;5;6;7;8;9\n" + "2,5;1;2;3;4;5;6;7;8;9\n", 1, "in.csv:3: column RCH: '2,5' is not an integer"},
      {"RCH\tLENGTH\tELUP\tELDN\tW1\tW2\tBKFH\tSFP\tNCH\tNFP\n2\t\t2\t3\t4\t5\t6\t7\t8\t9\n", 0,
       "in.csv:2: column LENGTH: empty value"},
      {"RCH;LENGTH;ELUP;ELDN;W1;W2;BKFH;SFP;NCH\n", 0,
       "in.csv:1: the header lacks NFP (it has RCH, LENGTH, ELUP, ELDN, W1, W2, BKFH, SFP, NCH)"},
      {"RCH|LENGTH|ELUP|ELDN|W1|W2|BKFH|SFP|NCH|NFP\n", 0,
       "in.csv:1: the header lacks RCH, LENGTH, ELUP, ELDN, W1, W2, BKFH, SFP, NCH and NFP (it has one column, "
       "'RCH|LENGTH|ELUP|ELDN|W1|W2|BKFH|SFP|NCH|'..., split at commas; --csv-separator names the separator)"},
  };
  for (const auto& c : cases) {
    const csv_run run = read_all(c.text);
    EXPECT_EQ(run.last_outcome, read_bad_csv_row) << c.problem;
    EXPECT_EQ(run.records.size(), c.reaches_before) << c.problem;
    EXPECT_EQ(run.problem, c.problem);
  }
  // Under a tab, blanks around a value are left out as under a comma; a tab is no blank.
  const csv_run tabs = read_all("RCH\tLENGTH\tELUP\tELDN\tW1\tW2\tBKFH\tSFP\tNCH\tNFP\n 7 \t 2,5 \t1\t2\t3\t4\t5\t6\t7\t8\n");
  ASSERT_EQ(tabs.records.size(), 1u) << tabs.problem;
  EXPECT_EQ(tabs.records[0].RCH, 7);
  EXPECT_EQ(tabs.records[0].LENGTH, 2.5f);
  EXPECT_EQ(tabs.records[0].NFP, 8.0f);
}

// The exact decimal product of two short decimal texts (a value and a
// conversion factor), as text: 0.85 × 1.609344 is 1.36794240.
std::string exact_product(const std::string& a, const std::string& b) {
  // Reads the digits as one integer, passing over the point, and counts the digits after it:
  // '0.85' gives 85 with 2 decimals. It expects digits and at most one point, without a sign or an
  // exponent.
  const auto digits_of = [](const std::string& text, int& decimals) {
    unsigned long long value = 0;
    decimals = 0;
    bool after_point = false;
    for (const char c : text) {
      if (c == '.') {
        after_point = true;
        continue;
      }
      value = value * 10 + static_cast<unsigned>(c - '0');
      // Adds 1 once the point has been passed and 0 before it.
      decimals += after_point;
    }
    return value;
  };
  int a_decimals = 0;
  int b_decimals = 0;
  const unsigned __int128 product =
      static_cast<unsigned __int128>(digits_of(a, a_decimals)) * digits_of(b, b_decimals);
  // std::to_string has no 128-bit form, so the product must fit 64 bits. It does for the short
  // texts used here: 85 × 1609344 is 136794240.
  const std::string digits = std::to_string(static_cast<unsigned long long>(product));
  const std::size_t decimals = static_cast<std::size_t>(a_decimals + b_decimals);
  // Adds zeros in front until a digit remains before the point. A product of 5 with 3 decimals
  // becomes '0005' and then '0.005'.
  const std::string padded = std::string(digits.size() <= decimals ? decimals + 1 - digits.size() : 0, '0') + digits;
  return padded.substr(0, padded.size() - decimals) + "." + padded.substr(padded.size() - decimals);
}

// Every header form and unit: each value the nearest double of its text,
// divided once by the unit's factor, rounded to a float. The example
// reaches in exact km, m and ft are the example's very floats.
TEST(CsvInput, UnitsInTheHeaderConvertOnceFromTheNearestDouble) {
  struct unit_case {
    std::string length_column;  // the LENGTH column's name
    std::string length_factor;  // its unit in miles, as decimal text
    std::string width_unit;     // after the W1, W2 and BKFH columns' names
    std::string width_factor;   // their unit in feet
  };
  // The factors are decimal texts so that the values can be multiplied exactly. The column forms
  // cover underscores, brackets and blanks in both cases.
  const unit_case cases[] = {
      {"LENGTH", "1", "", "1"},
      {"LENGTH_MI", "1", "_FT", "1"},
      {"length_km", "1.609344", "_M", "0.3048"},
      {"LENGTH (km)", "1.609344", " (m)", "0.3048"},
      {"Length [KM]", "1.609344", "[M]", "0.3048"},
      {"LENGTH_M", "1609.344", " (ft)", "1"},
      {"LENGTH (ft)", "5280", "_m", "0.3048"},
  };
  // The example's lengths, and below them its widths and depths, in the order of the expected
  // records. Index i must mean the same reach in all of them.
  const std::string mi[] = {"0.85", "3.40", "6.25", "12.80", "2.10"};
  const std::string w1[] = {"4.5", "12.0", "85.0", "420.0", "30.0"};
  const std::string w2[] = {"9.0", "26.0", "140.0", "610.0", "55.0"};
  const std::string bkfh[] = {"1.20", "2.80", "7.50", "14.00", "4.00"};
  const std::vector<reach_record> expected =
      fixed_records(testing::read_file(REACHRATE_SOURCE_DIR "/examples/reaches.dat"));
  for (const unit_case& c : cases) {
    const auto width_name = [&](const char* field) { return field + c.width_unit; };
    // The elevations have no unit in their names and stay in feet. The columns that are converted
    // come last, in the order in which values holds them.
    std::string text = "RCH,ELUP,ELDN,SFP,NCH,NFP," + c.length_column + ',' + width_name("W1") + ',' +
                       width_name("W2") + ',' + width_name("BKFH") + '\n';
    const int numbers[] = {101, 102, 205, 310, 415};
    std::vector<std::string> values[4];
    for (std::size_t i = 0; i < 5; ++i) {
      values[0].push_back(exact_product(mi[i], c.length_factor));
      values[1].push_back(exact_product(w1[i], c.width_factor));
      values[2].push_back(exact_product(w2[i], c.width_factor));
      values[3].push_back(exact_product(bkfh[i], c.width_factor));
      const reach_record& e = expected[i];
      char row[200];
      std::snprintf(row, sizeof(row), "%d,%.1f,%.1f,%.4f,%.2f,%.2f,%s,%s,%s,%s\n", numbers[i], e.ELUP, e.ELDN,
                    e.SFP, e.NCH, e.NFP, values[0][i].c_str(), values[1][i].c_str(), values[2][i].c_str(),
                    values[3][i].c_str());
      text += row;
    }
    const csv_run run = read_all(text);
    ASSERT_EQ(run.records.size(), 5u) << c.length_column << ' ' << run.problem;
    const double length_divisor = std::strtod(c.length_factor.c_str(), nullptr);
    const double width_divisor = std::strtod(c.width_factor.c_str(), nullptr);
    for (std::size_t i = 0; i < 5; ++i) {
      // The expected value worked out apart from the reader: nearest double, one division, one
      // narrowing.
      const auto rule = [](const std::string& value, double divisor) {
        const double nearest = std::strtod(value.c_str(), nullptr);
        return static_cast<float>(divisor == 1 ? nearest : nearest / divisor);
      };
      const reach_record& r = run.records[i];
      EXPECT_EQ(std::bit_cast<std::uint32_t>(r.LENGTH), std::bit_cast<std::uint32_t>(rule(values[0][i], length_divisor)))
          << c.length_column << ' ' << values[0][i];
      EXPECT_EQ(std::bit_cast<std::uint32_t>(r.W1), std::bit_cast<std::uint32_t>(rule(values[1][i], width_divisor)));
      EXPECT_EQ(std::bit_cast<std::uint32_t>(r.W2), std::bit_cast<std::uint32_t>(rule(values[2][i], width_divisor)));
      EXPECT_EQ(std::bit_cast<std::uint32_t>(r.BKFH), std::bit_cast<std::uint32_t>(rule(values[3][i], width_divisor)));
      // Beyond following the rule, each value has to return to the example's own float: 0.85 miles
      // is written as 1.36794240 km and must read as the float of 0.85.
      expect_same_bits(r, expected[i]);
    }
  }
}

// A row read from its text alone, given the header: the same record and
// the same problem, on the line counted from the row's first.
TEST(CsvInput, ARowIsReadFromItsTextAlone) {
  const std::string text = header + "1,2.5,820,800,20,40,6,0.02,1,1\n";
  input_stream in;
  attach_input_text(in, text);
  csv_input csv;
  ASSERT_EQ(cut_csv_row(in, csv), read_success);
  EXPECT_EQ(csv.row_line, 2u);
  reach_record record;
  row_problem problem;
  ASSERT_TRUE(read_csv_row(csv.header, "1,2.5,820,800,20,40,6,0.02,1,1", 2, record, problem));
  expect_same_bits(record, read_all(text).records[0]);
  // The text kept by the cut must read the same as the row's original text above.
  ASSERT_TRUE(read_csv_row(csv.header, csv.row, 2, record, problem));
  expect_same_bits(record, read_all(text).records[0]);
  EXPECT_FALSE(read_csv_row(csv.header, "7,1,2,3,4,5,6,7,\"8\n\nx\",bad", 40, record, problem));
  EXPECT_EQ(describe_row_problem("in.csv", problem), "in.csv:40: column NCH: '8\\n\\nx' is not a number");
  input_stream noted;
  attach_input_text(noted, "NOTE," + header);
  csv_input with_note;
  // With no rows after the header the cut reports the end of input, yet the header is parsed and
  // serves the calls below.
  EXPECT_EQ(cut_csv_row(noted, with_note), read_end_of_input);
  EXPECT_FALSE(read_csv_row(with_note.header, "\"a\n\nb\",7,1,2,3,4,5,6,7,8,bad", 40, record, problem));
  EXPECT_EQ(describe_row_problem("in.csv", problem), "in.csv:42: column NFP: 'bad' is not a number");
  EXPECT_FALSE(read_csv_row(with_note.header, "\"a\n\nb\",7,1,2", 40, record, problem));
  EXPECT_EQ(describe_row_problem("in.csv", problem), "in.csv:42: column ELDN: missing: the row has 4 fields, the header 11");
}

// The text kept of a row holds only what reading needs: an ignored quoted
// field larger than any row kept costs nothing, and its line ends still count.
TEST(CsvInput, AHugeIgnoredFieldIsNotKept) {
  std::string huge(csv_row_capacity + 1000, 'y');
  huge[1000] = '\n';
  huge[2000] = '"';
  // Doubles the quote at 2000, so it stands for one quote character inside the field instead of
  // closing it.
  huge.insert(2000, 1, '"');
  const std::string text = "NOTE," + header + "\"" + huge + "\",1,2.5,820,800,20,40,6,0.02,1,1\n2,x\n";
  input_stream in;
  attach_input_text(in, text);
  csv_input csv;
  reach_record record;
  ASSERT_EQ(read_csv_record(in, csv, record), read_success) << describe_row_problem("in.csv", csv.problem);
  // The ignored field alone exceeds csv_row_capacity, so this holds only if its text is dropped
  // while the row is being cut.
  EXPECT_LT(csv.row.size(), 100u);
  EXPECT_EQ(record.LENGTH, 2.5f);
  EXPECT_EQ(read_csv_record(in, csv, record), read_bad_csv_row);
  EXPECT_EQ(describe_row_problem("in.csv", csv.problem), "in.csv:4: column RCH: 'x' is not a number");
}

// What a row reads to from the stream, where only its needed text is kept,
// is what it reads to from its whole text: random rows of quoted and bare
// fields, separators and line ends in quotes, blanks, long values.
TEST(CsvInput, TheTextKeptOfARowReadsAsTheWholeRow) {
  std::mt19937 random(3);
  const std::string long_value(1200, '7');
  const auto joined = [](std::initializer_list<std::string_view> parts) {
    std::string text;
    for (const std::string_view part : parts) text.append(part);
    return text;
  };
  for (const char separator : {',', ';', '\t'}) {
    const std::string_view s(&separator, 1);
    // A mix of values that read well and values that do not, so that records and messages both get
    // compared. '1,5' is quoted under a comma, where it would otherwise split into two fields.
    const std::vector<std::string> fields = {
        "1", " 2.5 ", "\"3\"", "", "  ", "\" 4 \"", "x", joined({"\"a", s, "b\""}), "\"two\nlines\"",
        "\"q\"\"q\"", "5\"", "\"6\"7", "1e3", "-0", joined({"\"", long_value, "\""}), long_value,
        joined({long_value, "   "}), "\"\"", "\"\n\"", "8 9", separator == ',' ? "\"1,5\"" : "1,5", "12.",
        joined({"\"", std::string(3000, 'y'), "\""})};
    std::string header_text;
    for (const char* name : {"NOTE", "RCH", "LENGTH", "ELUP", "ELDN", "W1", "W2", "BKFH", "SFP", "NCH", "NFP", "LAST"})
      header_text.append(header_text.empty() ? "" : s).append(name);
    header_text += '\n';
    input_stream header_in;
    attach_input_text(header_in, header_text);
    csv_input parsed;
    // Parses the header on its own, for reading rows from their whole text below.
    ASSERT_EQ(cut_csv_row(header_in, parsed), read_end_of_input);
    for (int round = 0; round < 400; ++round) {
      std::vector<std::string> rows;
      std::string text = header_text;
      for (int r = 0; r < 4; ++r) {
        std::string row = "n";  // a NOTE: never a blank line
        // After the note the header has 11 more columns, and a row gets 9 to 13 fields, so rows
        // come out too short, complete and too long.
        const int count = 9 + static_cast<int>(random() % 5);
        for (int f = 0; f < count; ++f) {
          row.append(s);
          // Odd-numbered rows take about one field in three from the list, the others about one in
          // twelve, which lets some rows read well and the reading go on past them. The plain
          // numbers from 1 to 90 are valid in every column, RCH included.
          row.append(random() % (r % 2 ? 3 : 12) ? std::to_string(random() % 90 + 1) : fields[random() % fields.size()]);
        }
        rows.push_back(row);
        text.append(row).append(random() % 2 ? "\r\n" : "\n");
      }
      input_stream in;
      attach_input_text(in, text);
      csv_input csv;
      csv.separator = separator;
      std::size_t line = 2;
      for (const std::string& row : rows) {
        reach_record streamed;
        const int outcome = read_csv_record(in, csv, streamed);
        reach_record whole;
        row_problem problem;
        const bool read = read_csv_row(parsed.header, row, line, whole, problem);
        // Both ways must agree on whether the row is good before records or messages are compared.
        ASSERT_EQ(outcome == read_success, read) << row;
        if (!read) {
          EXPECT_EQ(describe_row_problem("in.csv", csv.problem), describe_row_problem("in.csv", problem)) << row;
          // The remaining rows of this text are left out, as reading from the stream ends at a bad
          // row.
          break;
        }
        expect_same_bits(streamed, whole);
        // One line for the row itself and one for each line end within its quotes, which keeps the
        // number passed to read_csv_row equal to the stream's own count.
        line += 1 + static_cast<std::size_t>(std::count(row.begin(), row.end(), '\n'));
      }
    }
  }
}

// A read that fails in the middle of a row gives no row: the run reports
// the failed read, not a shortened value.
TEST(CsvInput, AFailedReadGivesNoRow) {
  testing::temp_folder folder;
  input_stream in;
  // A folder can be opened for reading, but reading from it fails with EISDIR, which gives a
  // failed read without special means.
  attach_input(in, ::open(folder.path.c_str(), O_RDONLY), "folder", nullptr);
  csv_input csv;
  reach_record record;
  // The outcome is the same as at a true end of input. The stream's read_errno is what tells the
  // two apart, so a caller has to look at it before taking the table as complete.
  EXPECT_EQ(read_csv_record(in, csv, record), read_end_of_input);
  EXPECT_EQ(in.read_errno, EISDIR);
  ::close(in.fd);
}

}  // namespace
}  // namespace reachrate
