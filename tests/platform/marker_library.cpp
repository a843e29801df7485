// A tiny library for the library-loading tests: it tells where it was loaded from.
extern "C" const char* KivanoMarker() { return KIVANO_MARKER; }
