// Readable reports of a stone's measurements and grades.
#pragma once

#include <string>

#include "facetgrade/grader.hpp"

namespace facetgrade::cli {

std::string measureReport(const std::string& name, const Grading& g);
std::string gradeReport(const std::string& name, const Grading& g);

}  // namespace facetgrade::cli
