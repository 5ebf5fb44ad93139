# The compiler cache, used only where it serves exactly the object a fresh
# compile would produce. Expects QM_PCH (precompiled headers on or off) to be
# set; sets the C and C++ compiler launchers.
#
# With precompiled headers nothing could be served: GCC writes a different
# precompiled header on every compile, and the cache keys every object built
# with one on its bytes. Caching the precompiled header itself would need
# ccache's pch_defines sloppiness, which serves a header whose macros
# changed from an earlier one, so it is not cached either, and the cache is
# left out.
#
# Without them (QM_PCH=OFF), objects are shared between build folders and
# clones on this machine: paths under the source folder are rewritten
# relative to it (CCACHE_BASEDIR), and the debug information names the
# source folder as "." (so the compile folder need not be hashed). No
# sloppiness is asked for: a header changed during a compile, or __DATE__
# and __TIME__, are not taken from the cache.
option(QM_CCACHE "Use ccache when it is installed (with QM_PCH=OFF only)" ON)
find_program(QM_CCACHE_PROGRAM ccache)
if(QM_CCACHE AND QM_CCACHE_PROGRAM AND NOT QM_PCH AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(qm_launcher env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS= ${QM_CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${qm_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${qm_launcher})
  add_compile_options(-fdebug-prefix-map=${PROJECT_SOURCE_DIR}=.)
  message(STATUS "Compiler cache: ${QM_CCACHE_PROGRAM}")
elseif(QM_CCACHE AND QM_CCACHE_PROGRAM AND QM_PCH)
  message(STATUS "Compiler cache: not used with precompiled headers (-DQM_PCH=OFF uses it)")
endif()
