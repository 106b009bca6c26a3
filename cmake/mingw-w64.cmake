# Cross build for 64-bit Windows with mingw-w64; the tests run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triple x86_64-w64-mingw32)
# The posix thread model: std::thread and std::mutex need it.
set(CMAKE_C_COMPILER ${mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triple}-windres)

# Only the mingw sysroot holds libraries for the target. The header-only nlohmann_json
# comes from the host, through a folder that holds nothing else: its package would
# otherwise put all of /usr/include, the host's C library included, on the include path.
set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
if(NOT EXISTS ${host_headers}/include/nlohmann)
  file(MAKE_DIRECTORY ${host_headers}/include ${host_headers}/share/cmake/nlohmann_json)
  file(CREATE_LINK /usr/include/nlohmann ${host_headers}/include/nlohmann SYMBOLIC)
  file(GLOB nlohmann_package_files /usr/share/cmake/nlohmann_json/*.cmake)
  foreach(package_file ${nlohmann_package_files})
    get_filename_component(package_file_name ${package_file} NAME)
    file(CREATE_LINK ${package_file} ${host_headers}/share/cmake/nlohmann_json/${package_file_name} SYMBOLIC)
  endforeach()
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triple} ${host_headers})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config must not hand out the host's libraries either.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${mingw_triple}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Static runtime, so every .exe starts under wine without hunting for DLLs.
# GCC 12 emits std::type_info::operator== inline under C++23 while the static libstdc++
# also defines it; both copies are the same code, so the linker may keep either.
set(mingw_link_flags "-static -Wl,--allow-multiple-definition")
set(CMAKE_EXE_LINKER_FLAGS_INIT ${mingw_link_flags})
set(CMAKE_SHARED_LINKER_FLAGS_INIT ${mingw_link_flags})
set(CMAKE_MODULE_LINKER_FLAGS_INIT ${mingw_link_flags})

# Windows programs built here run under wine: ctest and test discovery go through it.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run.sh ${CMAKE_BINARY_DIR}/wine-prefix)
