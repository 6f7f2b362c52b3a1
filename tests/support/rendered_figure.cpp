#include "support/rendered_figure.h"

#include <fcntl.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <regex>

namespace reachrate::testing {
namespace {

// Runs a program with its output to /dev/null; returns its exit status.
int run_quietly(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int null_output = ::open("/dev/null", O_WRONLY);
    if (null_output >= 0) ::dup2(null_output, 1);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

rendered_figure render_figure(const std::string& svg_path) {
  rendered_figure figure;
  const std::string xmllint = XMLLINT_BINARY, rsvg_convert = RSVG_CONVERT_BINARY;
  if (xmllint.empty() || rsvg_convert.empty()) {
    figure.problem = "xmllint or rsvg-convert is missing: scripts/install-deps test";
    return figure;
  }
  figure.well_formed = run_quietly({xmllint, "--noout", "--nonet", svg_path}) == 0;
  if (!figure.well_formed) figure.problem = "xmllint rejects " + svg_path;
  const std::string png_path = svg_path + ".png";
  if (run_quietly({rsvg_convert, "--background-color=white", "-o", png_path, svg_path}) != 0) {
    figure.problem += " rsvg-convert cannot draw " + svg_path;
    return figure;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, png_path.c_str()) == 0) {
    figure.problem += " cannot read " + png_path;
    return figure;
  }
  image.format = PNG_FORMAT_RGB;
  figure.width = image.width;
  figure.height = image.height;
  figure.rgb.resize(PNG_IMAGE_SIZE(image));
  png_color white{255, 255, 255};
  if (png_image_finish_read(&image, &white, figure.rgb.data(), 0, nullptr) == 0) {
    figure.problem += " cannot read " + png_path + ": " + image.message;
    png_image_free(&image);
    return figure;
  }
  figure.rendered = true;
  return figure;
}

long count_non_white_pixels(const rendered_figure& figure, int tolerance) {
  long count = 0;
  for (std::size_t i = 0; i + 2 < figure.rgb.size(); i += 3)
    if (255 - figure.rgb[i] > tolerance || 255 - figure.rgb[i + 1] > tolerance || 255 - figure.rgb[i + 2] > tolerance)
      ++count;
  return count;
}

long count_pixels_of_colour(const rendered_figure& figure, std::uint32_t colour, int tolerance) {
  return count_pixels_of_colour_in(figure, colour, {0, 0, figure.width, figure.height}, tolerance);
}

long count_pixels_of_colour_in(const rendered_figure& figure, std::uint32_t colour, const pixel_box& box,
                               int tolerance) {
  const int want[3] = {static_cast<int>(colour >> 16), static_cast<int>((colour >> 8) & 0xFF),
                       static_cast<int>(colour & 0xFF)};
  long count = 0;
  for (unsigned y = box.top; y < std::min(box.bottom, figure.height); ++y) {
    for (unsigned x = box.left; x < std::min(box.right, figure.width); ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * figure.width + x) * 3;
      bool near = true;
      for (int c = 0; c < 3; ++c) near = near && std::abs(figure.rgb[i + c] - want[c]) <= tolerance;
      if (near) ++count;
    }
  }
  return count;
}

unsigned svg_height(const std::string& svg) {
  std::smatch match;
  if (!std::regex_search(svg, match, std::regex("<svg [^>]*height=\"([0-9]+)\""))) return 0;
  return static_cast<unsigned>(std::stoul(match[1]));
}

unsigned lowest_ink_row(const rendered_figure& figure, int tolerance) {
  for (unsigned y = figure.height; y-- > 0;) {
    for (unsigned x = 0; x < figure.width; ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * figure.width + x) * 3;
      for (int c = 0; c < 3; ++c)
        if (255 - figure.rgb[i + c] > tolerance) return y;
    }
  }
  return 0;
}

std::vector<std::string> tick_labels_of(const std::string& svg) {
  std::vector<std::string> labels;
  const std::string group = "<g class=\"tick-labels\"";
  for (std::size_t at = svg.find(group); at != std::string::npos; at = svg.find(group, at)) {
    const std::size_t end = svg.find("</g>", at);
    for (at = svg.find("<text", at); at < end; at = svg.find("<text", at)) {
      const std::size_t start = svg.find('>', at) + 1;
      at = svg.find("</text>", start);
      labels.push_back(svg.substr(start, at - start));
    }
    at = end;
  }
  return labels;
}

std::string tick_label_fault(const std::string& label) {
  // Superscripts to ASCII after a caret: 2.5×10⁻⁴ -> 2.5*10^-4.
  static const std::pair<std::string, char> superscripts[] = {
      {"\u2070", '0'}, {"\u00B9", '1'}, {"\u00B2", '2'}, {"\u00B3", '3'}, {"\u2074", '4'}, {"\u2075", '5'},
      {"\u2076", '6'}, {"\u2077", '7'}, {"\u2078", '8'}, {"\u2079", '9'}, {"\u207B", '-'}};
  std::string ascii;
  bool in_exponent = false;
  for (std::size_t i = 0; i < label.size();) {
    bool found = false;
    for (const auto& [text, c] : superscripts) {
      if (label.compare(i, text.size(), text) != 0) continue;
      if (!in_exponent) ascii += '^';
      ascii += c;
      i += text.size();
      found = in_exponent = true;
      break;
    }
    if (found) continue;
    in_exponent = false;
    if (label.compare(i, 2, "\u00D7") == 0) {
      ascii += '*';
      i += 2;
    } else {
      ascii += label[i++];
    }
  }
  std::smatch match;
  if (std::regex_match(ascii, match, std::regex("-?[0-9]{1,3}(,[0-9]{3})*(\\.[0-9]+)?"))) {
    std::string digits;
    for (const char c : ascii)
      if (c != ',') digits += c;
    const double size = std::fabs(std::stod(digits));
    if (size != 0 && (size < 0.001 || size > 1e6)) return "'" + label + "' should be a power of ten";
    return "";
  }
  if (std::regex_match(ascii, match, std::regex("-?(([1-9](\\.[0-9]*[1-9])?)\\*)?10\\^(-?[1-9][0-9]*)"))) {
    const double mantissa = match[2].matched ? std::stod(match[2]) : 1;
    const double size = mantissa * std::pow(10.0, std::stoi(match[4]));
    if (size >= 0.001 && size <= 1e6) return "'" + label + "' should be a plain number";
    return "";
  }
  return "'" + label + "' is neither a plain number nor a power of ten";
}

}  // namespace reachrate::testing
