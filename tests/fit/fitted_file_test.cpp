// The fitted file: the input as it was, but for the two fields of each
// fitted reach, whatever form the fields had.
#include <gtest/gtest.h>

#include "fit/fitted_file.h"

namespace reachrate::testing {
namespace {

// An empty text means that the multiplier was not fitted and its field stays as it is. The line
// counts from 1, with any header included.
fitted_record fitted_at(std::uint64_t line, const char* NCH, const char* NFP) {
  fitted_record r;
  r.line = line;
  std::snprintf(r.NCH, sizeof(r.NCH), "%s", NCH);
  std::snprintf(r.NFP, sizeof(r.NFP), "%s", NFP);
  return r;
}

TEST(FittedFile, FixedRecordsKeepTheirColumnsAndTheRestOfTheFile) {
  struct case_ {
    const char* input;
    fitted_record fitted;
    const char* expected;
  };
  const char* worked = "    1     2.5   820.0   800.0    20.0    40.0     6.0    0.02     1.0     1.0";
  // NCH stands in columns 62 to 69 and NFP in 70 to 77, so a new value is set flush right in its
  // eight columns. A comma-separated record takes the bare text instead, and a line that ends
  // before these fields is lengthened to hold them.
  for (const case_& c : {
           case_{"header\n    1     2.5   820.0   800.0    20.0    40.0     6.0    0.02     1.0     1.0  note\r\n",
                 fitted_at(2, "1.3000", "20.0000"),
                 "header\n    1     2.5   820.0   800.0    20.0    40.0     6.0    0.02  1.3000 20.0000  note\r\n"},
           case_{worked, fitted_at(1, "", "1.8000"),
                 "    1     2.5   820.0   800.0    20.0    40.0     6.0    0.02     1.0  1.8000"},
           case_{"1,2.5,820,800,20,40,6,0.02,1,1\n", fitted_at(1, "1.3000", "1.8000"),
                 "1,2.5,820,800,20,40,6,0.02,1.3000,1.8000\n"},
           case_{"    1     2.5   820.0   800.0    20.0    40.0     6.0    0.02\n", fitted_at(1, "1.3000", "1.8000"),
                 "    1     2.5   820.0   800.0    20.0    40.0     6.0    0.02  1.3000  1.8000\n"},
       }) {
    EXPECT_EQ(compose_fitted_text(c.input, {}, {c.fitted}), c.expected) << c.input;
  }
}

TEST(FittedFile, CsvRowsKeepTheirOtherFieldsAndQuotes) {
  const std::string input =
      "\xEF\xBB\xBFNAME,RCH,LENGTH,ELUP,ELDN,W1,W2,BKFH,SFP,NCH,NFP\r\n"
      "\"upper,\nreach\",1,2.5,820,800,20,40,6,0.02, \"1.0\" ,1\r\n"
      "lower,2,2.5,820,800,20,40,6,0.02,1,1\r\n";
  fitted_layout layout;
  layout.csv = true;
  // Columns count from 0: NAME is 0, so NCH is 9.
  layout.NCH_column = 9;
  layout.NFP_column = 10;
  EXPECT_EQ(compose_fitted_text(input, layout, {fitted_at(2, "1.3000", "1.8000"), fitted_at(4, "", "0.0500")}),
            "\xEF\xBB\xBFNAME,RCH,LENGTH,ELUP,ELDN,W1,W2,BKFH,SFP,NCH,NFP\r\n"
            "\"upper,\nreach\",1,2.5,820,800,20,40,6,0.02,1.3000,1.8000\r\n"
            "lower,2,2.5,820,800,20,40,6,0.02,1,0.0500\r\n");
}

}  // namespace
}  // namespace reachrate::testing
