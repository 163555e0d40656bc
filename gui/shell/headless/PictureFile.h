#pragma once
// A picture written to a file the way a run that trusts nobody's folder writes it: the
// folder is opened once by descriptor (never through a link as its last component), the
// bytes go to a temporary name nobody can predict, created exclusively and never through
// a link, and the rename onto the picture's name is done inside that open folder. So
// nothing planted in the folder is written through or adopted, and a link standing at
// the picture's own name is replaced rather than followed. A failure leaves no
// temporary behind and whatever the name held before.

#include <cairo.h>

#include <string>

namespace ui
{
// The surface as a PNG file at path; false with the reason in error.
[[nodiscard]] bool WritePngFile(cairo_surface_t* surface, const std::string& path, std::string& error);
} // namespace ui
