#pragma once
#include "optics/optics.hpp"
