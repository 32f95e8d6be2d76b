/* The shared library is linked from the internal static library; CMake wants one source. */
typedef int rudovad_shared_library_anchor;
