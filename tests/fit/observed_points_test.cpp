// The observed points' CSV, read by the reach CSV's reader: separators,
// decimal commas, quotes, units and the column map; grouping by reach; the
// message of each kind of bad row or header; the same points and the same
// first problem at any thread count.
#include <fcntl.h>
#include <sys/mman.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string_view>
#include <vector>

#include "editing/input_stream.h"
#include "fit/observed_points.h"

namespace reachrate::testing {
namespace {

std::string read_text(const std::string& text, observed_points& observed, int threads = 1,
                      const std::string& map = "", char separator = '\0') {
  input_stream in;
  attach_input_text(in, text);
  in.name = "obs.csv";
  column_map columns;
  if (!map.empty()) {
    EXPECT_EQ(parse_column_map(map, columns), "");
  }
  return read_observed_points(in, observed, {separator, map.empty() ? nullptr : &columns, threads});
}

// Every point as "RCH:DEPTH:DISCH ", exact floats, in the order kept.
std::string listed(const observed_points& observed) {
  std::string text;
  for (std::size_t r = 0; r < observed.reaches.size(); ++r)
    for (const observed_point& p : points_of(observed, r)) {
      char item[80];
      std::snprintf(item, sizeof(item), "%d:%.9g:%.9g ", static_cast<int>(observed.reaches[r].RCH),
                    static_cast<double>(p.DEPTH), static_cast<double>(p.DISCH));
      text += item;
    }
  return text;
}

TEST(ObservedPoints, AreKeptByReachInTheOrderOfTheFile) {
  observed_points observed;
  ASSERT_EQ(read_text("# made up\nNote,rch,Disch,DEPTH\nx,205,40.5,2\n\n\"a,b\",101,3,0.5\ny,205,\"12\",1\n",
                      observed),
            "");
  ASSERT_EQ(observed.reaches.size(), 2u);
  EXPECT_EQ(observed.reaches[0].RCH, 101);
  EXPECT_EQ(find_observed_reach(observed, 205), 1);
  EXPECT_EQ(find_observed_reach(observed, 102), -1);
  EXPECT_EQ(listed(observed), "101:0.5:3 205:2:40.5 205:1:12 ");
}

TEST(ObservedPoints, TakeTheSeparatorsQuotesAndLineEndsOfAReachCsv) {
  struct case_ {
    const char* text;
    char separator;
    const char* points;
  };
  for (const case_& c : {
           case_{"RCH;DEPTH;DISCH\r\n7;1,5;2,25\r\n7;\"3,5\";1e2\r\n", '\0', "7:1.5:2.25 7:3.5:100 "},
           case_{"\xEF\xBB\xBFRCH\tDEPTH\tDISCH\n7\t1,5\t\"2\"\n", '\0', "7:1.5:2 "},
           case_{"# a comment, with commas\n\nRCH,\"DEPTH\",DISCH,NOTE\n7,2,3,\"a\n\"\"b\"\"\"\n  \n8 , 1 , 1e3\t,x",
                 '\0', "7:2:3 8:1:1000 "},
           // RCH as a reach CSV reads it, however written.
           case_{"RCH,DEPTH,DISCH\n1000.0,1,1\n1e3,2,2\n", '\0', "1000:1:1 1000:2:2 "},
           // --csv-separator against the header's own count.
           case_{"RCH;DEPTH;A,B,C,D;DISCH\n7;1,5;x;2\n", ';', "7:1.5:2 "},
       }) {
    for (const int threads : {1, 2}) {
      observed_points observed;
      EXPECT_EQ(read_text(c.text, observed, threads, "", c.separator), "") << c.text;
      EXPECT_EQ(listed(observed), c.points) << c.text;
    }
  }
}

TEST(ObservedPoints, MetricColumnsAreConvertedOnceFromTheNearestDouble) {
  // The nearest float of 1.000001 m in ft differs from the nearest float of
  // the float 1.000001 in ft: only one conversion gives the first.
  const float depth = static_cast<float>(std::strtod("1.000001", nullptr) / 0.3048);
  const float discharge = static_cast<float>(std::strtod("5.000005", nullptr) / 0.028316846592);
  ASSERT_NE(depth, static_cast<float>(static_cast<double>(std::strtof("1.000001", nullptr)) / 0.3048));
  ASSERT_NE(discharge, static_cast<float>(static_cast<double>(std::strtof("5.000005", nullptr)) / 0.028316846592));
  for (const char* header : {"RCH,DEPTH_M,DISCH_CMS", "rch,Depth (m),disch [CMS]", "RCH, DEPTH [m] ,DISCH_cms"}) {
    observed_points observed;
    ASSERT_EQ(read_text(std::string(header) + "\r\n7,1.000001,5.000005\r\n", observed), "") << header;
    const observed_point p = points_of(observed, 0)[0];
    EXPECT_EQ(p.DEPTH, depth) << header;
    EXPECT_EQ(p.DISCH, discharge) << header;
  }
  observed_points observed;
  ASSERT_EQ(read_text("RCH,DEPTH (ft),DISCH_CFS\n7,2,3\n", observed), "");
  EXPECT_EQ(listed(observed), "7:2:3 ");
}

TEST(ObservedPoints, ColumnMapsNameTheirOwnColumns) {
  struct case_ {
    const char* map;
    const char* text;
    const char* outcome;  // the points, or the problem
  };
  for (const case_& c : {
           case_{"DEPTH_M=STAGE,DISCH_CMS=Q,RCH=SITE", "SITE,STAGE,Q,DEPTH\n7,0.3048,1,x\n", "7:1:35.3146667 "},
           // A reach table's choices are not the points' business.
           case_{"LENGTH_KM=LEN,W1=DEPTH", "RCH,DEPTH,DISCH\n7,2,3\n", "7:2:3 "},
           case_{"rch=site", "SITE,RCH_ID,DEPTH,DISCH\n7,x,2,3\n", "7:2:3 "},
           case_{"DISCH=Q", "RCH,DEPTH,DISCH\n7,2,3\n",
                 "obs.csv:1: the header lacks Q (for DISCH) (it has RCH, DEPTH, DISCH)"},
           // One name for a column of each table.
           case_{"W1=STAGE,DEPTH=STAGE", "RCH,STAGE,DISCH\n7,2,3\n", "7:2:3 "},
       }) {
    observed_points observed;
    const std::string problem = read_text(c.text, observed, 1, c.map);
    EXPECT_EQ(problem.empty() ? listed(observed) : problem, c.outcome) << c.map;
  }
}

TEST(ObservedPoints, ABadRowOrHeaderIsNamedByFileLineAndColumn) {
  struct case_ {
    const char* text;
    const char* problem;
  };
  for (const case_& c : {
           case_{"RCH,DEPTH,DISCH\n1,0,5\n", "obs.csv:2: column DEPTH: '0' is not above zero"},
           case_{"RCH,DEPTH,DISCH\n1,2,-5\n", "obs.csv:2: column DISCH: '-5' is not above zero"},
           case_{"RCH,DEPTH_M,DISCH\n1,1e-60,5\n", "obs.csv:2: column DEPTH_M: '1e-60' is not above zero"},
           case_{"RCH,DEPTH,DISCH\n1,2,1e39\n", "obs.csv:2: column DISCH: '1e39' is too large for a 32-bit float"},
           case_{"NOTE,Q\n", "obs.csv:1: the header lacks RCH, DEPTH and DISCH (it has NOTE, Q)"},
           case_{"RCH;DEPTH\n", "obs.csv:1: the header lacks DISCH (it has RCH, DEPTH)"},
           case_{"RCH DEPTH DISCH\n",
                 "obs.csv:1: the header lacks RCH, DEPTH and DISCH (it has one column, 'RCH DEPTH DISCH', split at "
                 "commas; --csv-separator names the separator)"},
           case_{"RCH,DEPTH,DEPTH_M,DISCH\n",
                 "obs.csv:1: the header columns DEPTH and DEPTH_M both give DEPTH (--columns=DEPTH=NAME chooses one)"},
           case_{"RCH,DEPTH,DISCH,depth\n", "obs.csv:1: column depth: named twice in the header, in columns 2 and 4"},
           case_{"RCH,DEPTH_KM,DISCH\n", "obs.csv:1: column DEPTH_KM: unit 'KM' is not one of DEPTH's: ft or m"},
           case_{"RCH,DEPTH,DISCH (l/s)\n",
                 "obs.csv:1: column DISCH (l/s): unit 'l/s' is not one of DISCH's: cfs or cms"},
           case_{"RCH_ID,DEPTH,DISCH\n", "obs.csv:1: column RCH_ID: RCH takes no unit"},
           case_{"RCH,DEPTH,DISCH\r7,1,2\r", "obs.csv:1: the lines end in carriage returns alone; save the file "
                                             "with line feeds (LF or CR LF)"},
           case_{"RCH,DEPTH,DISCH\n\n1,2,x\n", "obs.csv:3: column DISCH: 'x' is not a number"},
           case_{"RCH,DEPTH,DISCH\n1,\"2\"x,3\n", "obs.csv:2: column DEPTH: text after the closing quote"},
           case_{"RCH,DEPTH,DISCH\n1,2,\n", "obs.csv:2: column DISCH: empty value"},
           case_{"RCH,DEPTH,DISCH\n1.5,2,3\n", "obs.csv:2: column RCH: '1.5' is not an integer"},
           case_{"RCH,DEPTH,DISCH\n0,2,3\n", "obs.csv:2: column RCH: '0' is out of range 1 to 99999"},
           case_{"RCH,DEPTH,DISCH\n1,2\n", "obs.csv:2: column DISCH: missing: the row has 2 fields, the header 3"},
           case_{"RCH,DEPTH,DISCH\n1,2,3.5\n1,2,3,4\n",
                 "obs.csv:3: column 4: a field beyond the 3 columns of the header"},
           case_{"RCH,DEPTH,DISCH\n1,2,\"3\n", "obs.csv:2: column DISCH: quote not closed before the end of the input"},
           case_{"RCH,DEPTH,DISCH\n1,2,3\r", "obs.csv:2: column DISCH: '3\\r' is not a number"},
           case_{"", "obs.csv:1: no header: the file ends before a line naming RCH, DEPTH and DISCH"},
           case_{"# only\n\n", "obs.csv:3: no header: the file ends before a line naming RCH, DEPTH and DISCH"},
       }) {
    for (const int threads : {1, 3}) {
      observed_points observed;
      EXPECT_EQ(read_text(c.text, observed, threads), c.problem) << c.text << ", " << threads << " threads";
    }
  }
}

// Rows read in shares give the points, and the first problem, of rows read
// as they come: shares cut at line feeds, or, where a quote holds line
// feeds, at the ends of whole rows.
TEST(ObservedPoints, SharesAmongThreadsReadAsOneThread) {
  std::string plain = "RCH,DEPTH,DISCH\r\n";
  for (int i = 0; i < 500; ++i) plain += std::to_string(500 - i % 37) + "," + std::to_string(i + 1) + ",3.5\r\n";
  // A quoted note with line feeds in every row: any share's edge falls in one.
  std::string quoted = "RCH,NOTE,DEPTH,DISCH\n";
  for (int i = 0; i < 300; ++i)
    quoted += std::to_string(i % 11 + 1) + ",\"a\n\"\"b,\n\"," + std::to_string(i + 1) + ",2\n";
  // In order of reach number, read where they stand: a reach's points in
  // two shares, or in many (the middle reach holds most of the rows).
  std::string in_order = "RCH,DEPTH,DISCH\n";
  for (int i = 0; i < 500; ++i)
    in_order += std::to_string(i < 40 ? 1 + i / 7 : i < 460 ? 9 : 10 + i / 9) + "," + std::to_string(i + 1) + ",2\n";
  // Long runs of one reach out of order: a reach's runs are joined.
  std::string runs = "RCH,DEPTH,DISCH\n";
  for (int i = 0; i < 500; ++i) runs += std::to_string("73937"[i / 100] - '0') + "," + std::to_string(i + 1) + ",2\n";
  // A run of a reach again after the rest, in order.
  std::string again = "RCH,DEPTH,DISCH\n";
  for (int i = 0; i < 400; ++i) again += std::to_string(i < 360 ? 1 + i / 6 : 2) + "," + std::to_string(i + 1) + ",2\n";
  for (const std::string& text : {in_order, runs, again}) {
    observed_points one;
    ASSERT_EQ(read_text(text, one, 1), "");
    for (const int threads : {2, 3, 7, 16}) {
      observed_points shared;
      ASSERT_EQ(read_text(text, shared, threads), "");
      EXPECT_EQ(listed(shared), listed(one)) << threads << " threads";
      EXPECT_EQ(shared.reaches.size(), one.reaches.size());
    }
    if (text == in_order) {
      EXPECT_EQ(points_of(one, static_cast<std::size_t>(find_observed_reach(one, 9))).size(), 420u);
    } else if (text == again) {
      ASSERT_EQ(one.reaches.size(), 60u);
      const auto two = points_of(one, 1);
      ASSERT_EQ(two.size(), 46u);
      EXPECT_EQ(two[5].DEPTH, 12);
      EXPECT_EQ(two[6].DEPTH, 361);
      EXPECT_EQ(points_of(one, 2)[0].DEPTH, 13);
    } else {
      ASSERT_EQ(one.reaches.size(), 3u);
      const auto seven = points_of(one, 1);
      ASSERT_EQ(seven.size(), 200u);
      EXPECT_EQ(seven[99].DEPTH, 100);  // the first run, then the last
      EXPECT_EQ(seven[100].DEPTH, 401);
    }
  }
  for (const std::string& text : {plain, quoted}) {
    observed_points one;
    ASSERT_EQ(read_text(text, one, 1), "");
    for (const int threads : {2, 3, 7}) {
      observed_points shared;
      ASSERT_EQ(read_text(text, shared, threads), "");
      EXPECT_EQ(listed(shared), listed(one)) << threads << " threads";
    }
    // A lone carriage return at the very end; a bad row in the second and the third of three shares.
    const std::size_t rows = text == plain ? 500 : 300;
    std::string twice_bad = text;
    const std::string row_end = text == plain ? "\r\n" : ",2\n";
    const std::size_t second = twice_bad.find(row_end, twice_bad.size() / 2) + row_end.size();
    twice_bad.insert(second, text == plain ? "7,0,1\n" : "7,,0,1\n");
    twice_bad.insert(twice_bad.size() - 20, "\n");
    const std::string lone_cr = text + (text == plain ? "9,2,3\r" : "9,x,2,3\r");
    const std::size_t bad_line = static_cast<std::size_t>(std::count(text.begin(), text.begin() + second, '\n')) + 1;
    const std::pair<std::string, std::string> bad_rows[] = {
        {lone_cr, "obs.csv:" + std::to_string(text == plain ? rows + 2 : 3 * rows + 2) + ": column DISCH: '3\\r'"},
        {twice_bad, "obs.csv:" + std::to_string(bad_line) + ": column DEPTH: '0' is not above zero"}};
    for (const auto& [bad, start] : bad_rows) {
      observed_points observed;
      const std::string problem = read_text(bad, observed, 1);
      EXPECT_TRUE(problem.starts_with(start)) << problem;
      for (const int threads : {2, 3, 7}) EXPECT_EQ(read_text(bad, observed, threads), problem) << threads;
    }
  }
}

// Rows of the common shape are read a whole line at a time where they
// stand; every row, plain or not, gives the points and the problem it gives
// when each row is cut a character at a time (a pipe read a byte at a time,
// whose buffer holds no whole line), and the same from a file.
TEST(ObservedPoints, WholeLinesReadAsRowsCutByCharacter) {
  const char* const texts[] = {
      "RCH,DEPTH,DISCH\n1,1.5,2\n2, 3 ,4.25e+02\n3,1E-3,7e22\n40000,.5,5.\n1,+2,3\r\n",
      "RCH;NOTE;DEPTH_M;DISCH_CMS\n9;x;1,5;2,5e1\n9;;0,3048;1\n\n9;y;2;3\n",
      "DEPTH\tRCH\tDISCH\n 1.5\t 7 \t2\n2\t7\t3\t\n",
      "RCH,DEPTH,DISCH\n1,2,3,4\n",
      "RCH,DEPTH,DISCH\n1,2\n",
      "RCH,DEPTH,DISCH\n1,2,3\n100000,2,3\n",
      "RCH,DEPTH,DISCH\n1,2,3\n1,0,3\n",
      "RCH,DEPTH,DISCH\n1,2,3\n1,2,1e39\n",
      "RCH,DEPTH,DISCH\n1,2,3\n1,2,-3\n",
      "RCH,DEPTH,DISCH\n1,2,3\n1,2,1e-50\n1,2,x\n",
      "RCH,DEPTH,DISCH\n1,1e,3\n",
      "RCH,DEPTH,DISCH\n1,12345678901234567,3\n1,2,3e0004\n",
      "RCH,DEPTH,DISCH\n1,2,3\r7,1,1\n",
      "RCH,DEPTH,DISCH\n1,2,\"3\"\n1,\"2\",3\n",
      "RCH,DEPTH,DISCH\n1,2,3\n1,2,3",
  };
  std::vector<std::string> cases(std::begin(texts), std::end(texts));
  // Each again with rows after it, so that its rows are read a whole line
  // at a time; and rows made of the characters that matter, at random.
  const std::string after(60, '\n');
  for (const char* text : texts)
    if (std::string_view(text).ends_with('\n')) cases.push_back(text + after);
  // Rows of the three columns alone, under each separator and in other
  // orders: values of 1 to 10 digits with the point at every place or none,
  // with and without exponents of every shape; then values of other shapes
  // and bad ones, each in a text of its own.
  const char* const exponents[] = {"", "e7", "E-3", "e+05", "e-012", "e0004"};
  const std::string digits = "1234567890";
  for (const char separator : {',', ';', '\t'}) {
    std::string text = separator == ',' ? "RCH,DEPTH,DISCH\n"
                       : separator == ';' ? "DISCH;RCH;DEPTH_M\n"
                                          : "DEPTH\tDISCH_CMS\tRCH\n";
    const char point = separator == ';' ? ',' : '.';
    int RCH = 1;
    for (std::size_t length = 1; length <= digits.size(); ++length)
      for (std::size_t at = 0; at <= length + 1; ++at)
        for (const char* exponent : exponents) {
          std::string value = digits.substr(0, length);
          if (at <= length) value.insert(at, 1, point);
          value += exponent;
          const std::string number = std::to_string(RCH++ % 99999 + 1);
          text += separator == ',' ? number + ",2.5," + value
                  : separator == ';' ? value + ";" + number + ";0" + point + "75"
                                     : value + "\t" + value + "\t" + number;
          text += RCH % 7 == 0 ? "\r\n" : "\n";
        }
    observed_points every;
    EXPECT_EQ(read_text(text, every), "") << separator;  // every row read, and compared below
    cases.push_back(text);
  }
  std::string names[3] = {"DEPTH", "DISCH", "RCH"};
  do {
    std::string text = names[0] + ',' + names[1] + ',' + names[2] + '\n';
    for (int row = 1; row <= 30; ++row)
      for (const std::string& name : names)
        text += std::to_string(row + (name == "DEPTH" ? 1000 : name == "DISCH" ? 2000 : 0)) +
                (&name == &names[2] ? '\n' : ',');
    cases.push_back(text);
  } while (std::next_permutation(std::begin(names), std::end(names)));
  for (const char* value : {"-1.5e3", "+1.5e3", "1.5e", "1.5e+", "1.5ex", "1.5e1.5", "1.5e-99", "1.5e99", "0e5",
                            "0.0", ".e5", ".", "1..5", "1.5 ", "1 5", "123456789.5e1", "1e-22", "1e22", "1e23"})
    cases.push_back("RCH,DEPTH,DISCH\n1,2,3\n1,2," + std::string(value) + after);
  // Rows of good numbers of every short shape, whose points are compared;
  // and rows where now and then a number is bad, whose problems are.
  std::mt19937 random(7);
  const auto chance = [&](unsigned in) { return random() % in == 0; };
  bool clean = true;
  const auto number = [&](unsigned most_digits, bool points, bool commas) {
    std::string text = chance(20) ? " " : "";
    if (chance(60)) text += !clean && chance(4) ? '-' : '+';
    const unsigned digits = 1 + static_cast<unsigned>(random() % most_digits);
    const unsigned point =
        (points ? chance(2) : !clean && chance(100)) ? static_cast<unsigned>(random() % (digits + 1)) : digits + 1;
    for (unsigned i = 0; i < digits; ++i) {
      if (i == point) text += commas && chance(3) ? ',' : '.';
      text += static_cast<char>(i == 0 && (clean || !chance(40)) ? '1' + random() % 9 : '0' + random() % 10);
    }
    if (point == digits) text += '.';
    if (points && chance(10)) {
      // An exponent of 1 to 3 digits (4 now and then), with or without a sign.
      text += chance(2) ? 'e' : 'E';
      const int exponent = static_cast<int>(random() % 41) - 20;
      if (exponent < 0 || chance(2)) text += exponent < 0 ? '-' : '+';
      std::string written = std::to_string(std::abs(exponent));
      while (written.size() < (clean ? 3u : 4u) && chance(3)) written.insert(0, 1, '0');
      text += written;
    }
    if (chance(20)) text += chance(2) ? " " : "\t";
    if (!clean && chance(200)) text[random() % text.size()] = "x\"\r;,."[random() % 6];
    return text;
  };
  for (int t = 0; t < 120; ++t) {
    clean = t < 30;
    // The three columns in order; four under semicolons; three in another order.
    const bool semicolons = t % 3 != 0;
    const bool three = t % 3 == 2;
    const char separator = semicolons ? ';' : ',';
    std::string text = three        ? "DEPTH_M;DISCH_CMS;RCH\n"
                       : semicolons ? "DISCH_CMS;X;RCH;DEPTH_M\n"
                                    : "RCH,DEPTH,DISCH\n";
    for (int row = 0; row < 200; ++row) {
      const std::string RCH = !clean && chance(1000) ? "0" : number(!clean && chance(200) ? 6 : 5, false, false);
      // Now and then a mantissa longer than a word.
      const unsigned most = chance(8) ? 12 : 8;
      if (three)
        text += number(most, true, true) + separator + number(most, true, true) + separator + RCH;
      else if (semicolons)
        text += number(most, true, true) + separator + (chance(3) ? "" : "note") + separator + RCH + separator +
                number(most, true, true);
      else
        text += RCH + separator + number(most, true, false) + separator + number(most, true, false);
      text += chance(10) ? "\r\n" : "\n";
    }
    cases.push_back(text);
  }
  std::size_t points_read = 0;
  for (const std::string& text_case : cases) {
    const char* const text = text_case.c_str();
    observed_points whole;
    const std::string problem = read_text(text, whole);
    // A pipe, which is read as it comes rather than mapped.
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    ASSERT_EQ(::write(pipe_ends[1], text, std::strlen(text)), static_cast<ssize_t>(std::strlen(text)));
    ::close(pipe_ends[1]);
    input_stream in;
    attach_input(in, pipe_ends[0], "obs.csv", nullptr);
    in.byte_at_a_time = true;
    observed_points by_character;
    EXPECT_EQ(read_observed_points(in, by_character), problem) << text;
    ::close(pipe_ends[0]);
    EXPECT_EQ(listed(whole), listed(by_character)) << text;
    // A file, mapped after a header read through a buffer of 7 bytes.
    const int fd = ::memfd_create("points", 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text, std::strlen(text)), static_cast<ssize_t>(std::strlen(text)));
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    input_stream file;
    attach_input(file, fd, "obs.csv", nullptr, 7);
    observed_points mapped;
    EXPECT_EQ(read_observed_points(file, mapped), problem) << text;
    ::close(fd);
    EXPECT_EQ(listed(whole), listed(mapped)) << text;
    points_read += whole.point_count;
  }
  EXPECT_GE(points_read, 30u * 200);  // the clean rows are read, and compared
}

// A read that fails after some rows: the rows before it are read, their
// first problem said, else the failure, at any thread count.
TEST(ObservedPoints, AFailedReadEndsTheRowsAsWithOneThread) {
  const std::pair<std::string, std::string> cases[] = {
      {"RCH,DEPTH,DISCH\n7,1,2\n7,2,3\n8,1", "cannot read 'obs.csv': Bad file descriptor"},
      {"RCH,DEPTH,DISCH\n7,1,2\n7,0,3\n8,1", "obs.csv:3: column DEPTH: '0' is not above zero"}};
  for (const auto& [text, problem] : cases) {
    for (const int threads : {1, 3}) {
      input_stream in;
      attach_input_text(in, text);
      in.name = "obs.csv";
      in.fd = ::open("/dev/null", O_WRONLY);  // the next read fails
      in.source_ended = false;
      observed_points observed;
      EXPECT_EQ(read_observed_points(in, observed, {'\0', nullptr, threads}), problem) << threads;
      ::close(in.fd);
    }
  }
}

}  // namespace
}  // namespace reachrate::testing
