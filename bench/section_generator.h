// Deterministic generator of natural-looking surveyed cross-sections: a
// channel between two banks, overbanks with hollows and ridges that hold
// separate pools, n changing at the banks and across the overbanks, and on
// every fifth section an ineffective area; written as HEC-RAS geometry
// text, reaches of many sections, for the benchmarks and the tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "reach/sections.h"
#include "reach_generator.h"

namespace reachrate::bench {

// The section's points from left to right: 2 + points, its lowest near
// `invert`; n breaks every tenth of the section and at the banks.
inline cross_section generate_section(reach_generator& g, int points, double invert) {
  cross_section s;
  const double width = next_uniform(g, 400, 1600);
  const double channel_left = width * next_uniform(g, 0.35, 0.45);
  const double channel_right = channel_left + width * next_uniform(g, 0.08, 0.15);
  const double depth = next_uniform(g, 4, 12);
  const double rise = next_uniform(g, 6, 20);
  for (int i = 0; i < points; ++i) {
    const double x = std::round(width * i / (points - 1) * 100) / 100;
    double z = 0;
    if (x >= channel_left && x <= channel_right) {
      const double u = (x - channel_left) / (channel_right - channel_left);
      z = invert + depth * std::pow(std::fabs(2 * u - 1), 1.5) + next_uniform(g, 0, 0.3);
    } else {
      const double away = x < channel_left ? (channel_left - x) / channel_left : (x - channel_right) / (width - channel_right);
      z = invert + depth + rise * away + 1.5 * std::sin(away * 23) + next_uniform(g, -0.3, 0.3);
    }
    s.POINTS.push_back({static_cast<float>(x), static_cast<float>(std::round(z * 100) / 100)});
  }
  s.BANK_LEFT = s.POINTS[static_cast<std::size_t>(points * channel_left / width)].STATION;
  s.BANK_RIGHT = s.POINTS[static_cast<std::size_t>(points * channel_right / width) + 1].STATION;
  for (int k = 0; k < 10; ++k) {
    const float x = s.POINTS[static_cast<std::size_t>(k * (points - 1) / 10)].STATION;
    if (x < s.BANK_LEFT || x > s.BANK_RIGHT) s.ROUGHNESS.push_back({x, static_cast<float>(next_uniform(g, 0.05, 0.12))});
  }
  s.ROUGHNESS.push_back({s.BANK_LEFT, 0.035f});
  s.ROUGHNESS.push_back({s.BANK_RIGHT, 0.07f});
  std::sort(s.ROUGHNESS.begin(), s.ROUGHNESS.end(),
            [](const roughness_break& a, const roughness_break& b) { return a.STATION < b.STATION; });
  s.ROUGHNESS.front().STATION = s.POINTS.front().STATION;
  return s;
}

// Up to 8 columns, right-aligned: the 8-column fields of geometry text.
inline void put_field(std::string& text, double value, int decimals) {
  char field[32];
  std::snprintf(field, sizeof(field), "%8.*f", decimals, value);
  text += field;
}

inline std::string geometry_head() { return "Geom Title=Generated sections\nProgram Version=6.50\n\n"; }

// Reach `number` of a geometry text: `sections` sections of `points` points
// each, each tabulated at `elevations` elevations.
inline void append_generated_reach(std::string& text, reach_generator& g, long number, long sections, int points,
                                   int elevations) {
  text += "River Reach=Generated       ,Reach " + std::to_string(number) + "\n\n";
  double invert = 900;
  for (long i = 0; i < sections; ++i) {
    const double length = next_uniform(g, 150, 450);
    cross_section s = generate_section(g, points, invert);
    invert -= length * next_uniform(g, 0.0005, 0.002);
    char head[160];
    std::snprintf(head, sizeof(head), "Type RM Length L Ch R = 1 ,%ld,%.2f,%.2f,%.2f\n", (sections - i) * 10, length,
                  length, length);
    text += head;
    text += "#Sta/Elev= " + std::to_string(s.POINTS.size()) + " \n";
    for (std::size_t k = 0; k < s.POINTS.size(); ++k) {
      put_field(text, s.POINTS[k].STATION, 2);
      put_field(text, s.POINTS[k].ELEVATION, 2);
      if (k % 5 == 4 || k + 1 == s.POINTS.size()) text += '\n';
    }
    text += "#Mann= " + std::to_string(s.ROUGHNESS.size()) + " ,-1 ,0\n";
    for (std::size_t k = 0; k < s.ROUGHNESS.size(); ++k) {
      put_field(text, s.ROUGHNESS[k].STATION, 2);
      put_field(text, s.ROUGHNESS[k].N, 3);
      put_field(text, 0, 0);
      if (k % 3 == 2 || k + 1 == s.ROUGHNESS.size()) text += '\n';
    }
    if (i % 5 == 0) {
      text += "#XS Ineff= 1 ,-1 \n";
      put_field(text, s.POINTS.front().STATION, 2);
      put_field(text, s.BANK_LEFT, 2);
      put_field(text, s.POINTS[s.POINTS.size() / 2].ELEVATION + 4, 2);
      text += "\nPermanent Ineff=\n       F\n";
    }
    char banks[96];
    std::snprintf(banks, sizeof(banks), "Bank Sta=%.2f,%.2f\n", static_cast<double>(s.BANK_LEFT),
                  static_cast<double>(s.BANK_RIGHT));
    text += banks;
    float lowest = s.POINTS.front().ELEVATION;
    for (const section_point& p : s.POINTS) lowest = std::min(lowest, p.ELEVATION);
    char table[96];
    std::snprintf(table, sizeof(table), "XS HTab Starting El and Incr=%.2f,0.25, %d \n\n",
                  static_cast<double>(lowest) + 0.25, elevations - 2);
    text += table;
  }
}

}  // namespace reachrate::bench
