// The text catalogue.
//
// All user-visible words of the system are numbered texts: 1 to 4000 in the
// system catalogue dorvane.ctx, 4001 to 8000 in the application catalogue
// travkit.ctx.  Every get_text or get_text_copy is paired with exactly one
// release_text; a result is valid until then and only until the next lookup.
// A broken catalogue ends the program through fatal_exit.
#pragma once

#include <cstdint>

namespace catalog {

// path: the system catalogue; app_path: the application catalogue or null;
// preload: text numbers ending with 0, or null.
// Returns 0 (every failure ends the program).
int load_catalogues(const char* path, const char* app_path, const int16_t* preload);
const char* get_text(int number);
char* get_text_copy(int number);
void release_text();
void close_catalogues();

// The upper-cased first letters of texts 3630 and 3631 (the yes and no words).
char yes_letter();
char no_letter();

}  // namespace catalog
