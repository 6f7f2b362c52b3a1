// The separator of a CSV file, found from the first line of its header: a
// comma, a semicolon or a tab, whichever the line holds most of outside
// quoted fields; a comma where there is none, and on a tie the first of
// comma, semicolon, tab.
#pragma once

#include <string_view>

namespace reachrate {

char detect_csv_separator(std::string_view first_line);

// "commas", "semicolons", "tabs": for messages.
std::string_view separator_name(char separator);

}  // namespace reachrate
