#pragma once
// The Windows cross build has no Brotli decoder (none is packaged for mingw-w64), so the
// embedded assets cannot be unpacked there; tests that read them skip on that build.
#ifdef LUMACREST_TEST_NO_ASSET_DECODER
#define SKIP_WITHOUT_ASSET_DECODER() GTEST_SKIP() << "this build has no Brotli decoder for the embedded assets"
#else
#define SKIP_WITHOUT_ASSET_DECODER() static_cast<void>(0)
#endif
