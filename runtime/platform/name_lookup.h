// The cause of a failed name lookup, which the HTTP library does not keep.
//
// libcurl resolves host names with getaddrinfo, on a thread of its own, and
// reports any failure as "Could not resolve host". The program defines
// getaddrinfo itself (exported, so that the library, opened later, binds to
// it before the C library's): it calls the C library's and notes the cause
// of a failure, so that an error can name it.
#pragma once
#include <string>

namespace kel {

// Forgets the cause noted by an earlier lookup (before a request).
void name_lookup_forget();

// The cause of the last lookup that failed since name_lookup_forget, in the
// system's words ("Cannot allocate memory", "Temporary failure in name
// resolution"); "" when none failed or the failure named no cause beyond
// the name being unknown.
std::string name_lookup_cause();

}  // namespace kel
