// Where the tests find the project's sources and the programs under test.
// The paths are compiled in by tests/CMakeLists.txt; the optional data
// folder is there too, as BORVELIN_DATA_DIR, only when it exists.
#ifndef BORVELIN_TESTS_SUPPORT_LOCATIONS_H
#define BORVELIN_TESTS_SUPPORT_LOCATIONS_H

#include <string>

// The root of the source tree; examples/ and tools/ lie below it.
inline std::string source_path(const std::string& relative) { return BORVELIN_SOURCE_DIR "/" + relative; }

inline const char* borvelin_binary() { return BORVELIN_BINARY; }
inline const char* borvelin_index_binary() { return BORVELIN_INDEX_BINARY; }
inline const char* borvelin_compact_binary() { return BORVELIN_COMPACT_BINARY; }
inline const char* list_triangles_binary() { return LIST_TRIANGLES_BINARY; }
// A library for LD_PRELOAD that makes every pthread_create fail with EAGAIN
// (support/refuse_threads.c).
inline const char* refuse_threads_library() { return REFUSE_THREADS_LIBRARY; }
// A library for LD_PRELOAD that raises SIGTERM right after the first rename
// (support/signal_after_rename.c).
inline const char* signal_after_rename_library() { return SIGNAL_AFTER_RENAME_LIBRARY; }
// The plotting script as CMake configured it, in the build tree.
inline const char* borvelin_plot_script() { return BORVELIN_PLOT_SCRIPT; }

#endif
