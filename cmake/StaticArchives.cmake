# The system libraries that every start uses (SQLite, RE2, libyaml, nettle, zlib) link from the archives their Debian
# packages ship beside the shared objects: the loader then opens, maps and relocates none of them before main, about
# a millisecond of each start. The targets are made here, global, before any component asks for them; a
# component's own pkg_check_modules or find_package finds its target made and keeps it. Without an archive the
# shared library is linked as before.

find_package(PkgConfig REQUIRED)

# vantro_link_archive(<pkg-config prefix> <module> <archive file name>)
function(vantro_link_archive prefix module archive)
  pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET GLOBAL ${module})
  find_library(VANTRO_ARCHIVE_${prefix} NAMES ${archive})
  if(VANTRO_ARCHIVE_${prefix})
    set_property(TARGET PkgConfig::${prefix} PROPERTY INTERFACE_LINK_LIBRARIES "${VANTRO_ARCHIVE_${prefix}}")
  endif()
endfunction()

vantro_link_archive(SQLITE3 sqlite3 libsqlite3.a)
vantro_link_archive(RE2 re2 libre2.a)
vantro_link_archive(YAML yaml-0.1 libyaml.a)
vantro_link_archive(NETTLE nettle libnettle.a)

find_library(VANTRO_ARCHIVE_ZLIB NAMES libz.a)
if(VANTRO_ARCHIVE_ZLIB)
  add_library(ZLIB::ZLIB STATIC IMPORTED GLOBAL)
  set_target_properties(ZLIB::ZLIB PROPERTIES IMPORTED_LOCATION "${VANTRO_ARCHIVE_ZLIB}")
endif()
