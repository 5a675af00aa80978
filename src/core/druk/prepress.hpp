#pragma once
// Print production in one include: papers, bindings and cover materials, the spine and mass of the
// printed book, page boxes, conversion to PDF/X-3 and the preflight check of a finished PDF.
#include "core/druk/grzbiet.hpp"
#include "core/druk/papiery.hpp"
#include "core/druk/pdfx.hpp"
#include "core/druk/preflight.hpp"
