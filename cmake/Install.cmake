# Installation (GNU layout), desktop integration, man pages and the Debian package.
#   cmake --install build/release --prefix /usr/local     (DESTDIR is honoured)
#   cmake --build --preset release --target package       (quillmark_<version>_<arch>.deb)
# Every destination is relative to the prefix, so nothing lands outside it.

include(GNUInstallDirs)

set(QUILLMARK_APP_ID com.tarnwick.Quillmark)
set(QUILLMARK_MAINTAINER "Tarnwick <quillmark@tarnwick.com>")
set(QUILLMARK_HOMEPAGE "https://quillmark.tarnwick.com/")
set(packaging_src ${PROJECT_SOURCE_DIR}/packaging)
set(packaging_bin ${PROJECT_BINARY_DIR}/packaging)

# Directories made by the install get 0755 whatever the umask of the person installing.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Private libraries go below the multiarch library folder even for prefixes where GNUInstallDirs
# picks plain "lib" (it uses lib/<arch> only for /usr), so the .deb and a /usr/local install agree.
set(private_libdir ${CMAKE_INSTALL_LIBDIR})
if(CMAKE_LIBRARY_ARCHITECTURE AND private_libdir STREQUAL "lib")
  set(private_libdir lib/${CMAKE_LIBRARY_ARCHITECTURE})
endif()
set(QUILLMARK_INSTALL_PKGLIBDIR ${private_libdir}/quillmark
    CACHE PATH "Folder of Quillmark's private libraries, relative to the prefix")
set(QUILLMARK_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/quillmark)
# Instrumented builds are for finding faults, not for shipping: they make no man pages (which
# would run an instrumented program during the build) and skip the tests of the installed tree.
if(QUILLMARK_SANITIZE OR QUILLMARK_TSAN OR QUILLMARK_LIBFUZZER)
  set(shipping_build OFF)
else()
  set(shipping_build ON)
endif()

# --- Programs and the private library ---------------------------------------------------------
# Relocations read-only after start (Debian's relro and bindnow hardening); only the link changes.
foreach(program quillmark-cli quillmark)
  if(TARGET ${program})
    target_link_options(${program} PRIVATE -Wl,-z,relro,-z,now)
  endif()
endforeach()
install(TARGETS quillmark-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${packaging_src}/bash-completion/quillmark-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
if(TARGET quillmark)
  if(TARGET larkspur)
    # The window program dlopens liblarkspur.so; glibc then searches the caller's RUNPATH, which
    # points from bin/ to the private folder wherever the prefix is.
    file(RELATIVE_PATH bin_to_pkglib ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
         ${CMAKE_INSTALL_PREFIX}/${QUILLMARK_INSTALL_PKGLIBDIR})
    set_target_properties(quillmark PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_pkglib}")
    # The loader also looks there itself, so the library is found by its plain path.
    set_property(SOURCE ${PROJECT_SOURCE_DIR}/ui/larkspur_dialog.cpp
                 DIRECTORY ${PROJECT_SOURCE_DIR}/ui APPEND PROPERTY COMPILE_DEFINITIONS
                 "QUILLMARK_PRIVATE_LIBDIR=\"${bin_to_pkglib}\"")
    target_link_options(quillmark PRIVATE -Wl,--enable-new-dtags)
    install(TARGETS larkspur LIBRARY DESTINATION ${QUILLMARK_INSTALL_PKGLIBDIR})
  endif()
  install(TARGETS quillmark RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# --- Release facts, read from the metainfo file (the only place release notes are written) ----
set(metainfo ${packaging_src}/${QUILLMARK_APP_ID}.metainfo.xml)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${metainfo})
file(READ ${metainfo} metainfo_text)
string(FIND "${metainfo_text}" "<release " release_at)
string(SUBSTRING "${metainfo_text}" ${release_at} -1 newest_release)
if(NOT newest_release MATCHES "^<release version=\"([^\"]+)\" date=\"([0-9-]+)\">")
  message(FATAL_ERROR "${metainfo}: the first <release> needs a version and a date")
endif()
set(release_version ${CMAKE_MATCH_1})
set(release_date ${CMAKE_MATCH_2})
if(NOT release_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "${metainfo}: the newest release is ${release_version} but the project "
                      "version is ${PROJECT_VERSION}; add a <release> for ${PROJECT_VERSION} first")
endif()
if(NOT newest_release MATCHES "<p>([^<]+)</p>")
  message(FATAL_ERROR "${metainfo}: the newest <release> needs a <p> saying what changed")
endif()
set(QUILLMARK_RELEASE_NOTE ${CMAKE_MATCH_1})
execute_process(COMMAND date -u -R -d "${release_date} 12:00"
                OUTPUT_VARIABLE QUILLMARK_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND date -u +%s -d "${release_date} 12:00"
                OUTPUT_VARIABLE release_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)

# --- Desktop entry, AppStream metainfo, icons, quillmark.1: only with the window program ------
if(TARGET quillmark)
  install(FILES ${packaging_src}/${QUILLMARK_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  set(icon_svg ${packaging_src}/icons/${QUILLMARK_APP_ID}.svg)
  install(FILES ${icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

  find_program(RSVG_CONVERT rsvg-convert)
  if(RSVG_CONVERT)
    set(icon_pngs)
    foreach(size 16 22 24 32 48 64 128 256)
      set(png ${packaging_bin}/icons/${size}x${size}/${QUILLMARK_APP_ID}.png)
      add_custom_command(
        OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${packaging_bin}/icons/${size}x${size}
        COMMAND ${RSVG_CONVERT} --width=${size} --height=${size} --output=${png} ${icon_svg}
        DEPENDS ${icon_svg}
        COMMENT "Rendering the ${size} px icon" VERBATIM)
      list(APPEND icon_pngs ${png})
      install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
    endforeach()
    add_custom_target(quillmark_icons ALL DEPENDS ${icon_pngs})
  else()
    message(WARNING "rsvg-convert (librsvg2-bin) not found: only the scalable icon is installed; "
                    "scripts/setup installs it")
  endif()

  add_custom_command(
    OUTPUT ${packaging_bin}/quillmark.1.gz
    COMMAND gzip -9n -c ${packaging_src}/man/quillmark.1 > ${packaging_bin}/quillmark.1.gz
    DEPENDS ${packaging_src}/man/quillmark.1
    COMMENT "Compressing quillmark.1")
  add_custom_target(quillmark_window_page ALL DEPENDS ${packaging_bin}/quillmark.1.gz)
  install(FILES ${packaging_bin}/quillmark.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# --- Man pages: made from the built program's --help, so they cannot drift from it ------------
if(shipping_build)
  find_program(HELP2MAN help2man)
endif()
if(HELP2MAN)
  set(man_dir ${packaging_bin}/man)
  add_custom_command(
    OUTPUT ${man_dir}/quillmark-cli.1.gz
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${release_epoch}
            ${packaging_src}/man/make-pages.sh $<TARGET_FILE:quillmark-cli> ${man_dir}
    DEPENDS quillmark-cli ${packaging_src}/man/make-pages.sh
    COMMENT "Writing the man pages with help2man" VERBATIM)
  add_custom_target(quillmark_man_pages ALL DEPENDS ${man_dir}/quillmark-cli.1.gz)
  install(DIRECTORY ${man_dir}/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 FILES_MATCHING
          PATTERN "*.1.gz")
elseif(shipping_build)
  message(WARNING "help2man not found: the man pages are not made or installed; "
                  "scripts/setup installs it")
endif()

# --- Documents: copyright, changelog (Debian format: the package is native), guides -----------
configure_file(${packaging_src}/debian/changelog.in ${packaging_bin}/changelog @ONLY)
add_custom_command(
  OUTPUT ${packaging_bin}/changelog.gz
  COMMAND gzip -9n -c ${packaging_bin}/changelog > ${packaging_bin}/changelog.gz
  DEPENDS ${packaging_bin}/changelog
  COMMENT "Compressing the changelog")
add_custom_target(quillmark_changelog ALL DEPENDS ${packaging_bin}/changelog.gz)
install(FILES ${packaging_src}/debian/copyright ${packaging_bin}/changelog.gz
              ${PROJECT_SOURCE_DIR}/docs/large-collections.md
        DESTINATION ${QUILLMARK_DOCDIR})

# --- Debian package -----------------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillmark)
set(CPACK_PACKAGE_VENDOR Tarnwick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QUILLMARK_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch photo processor: Exif fields, resize, watermark, rename")
# The summary above is the first line; this is the rest of the description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Quillmark processes many photos at once on all processor cores: it replaces
Exif text fields, turns photos upright, shrinks them with one of 14
resampling kernels, watermarks them with a text or a picture, renames them
by a template and saves them as JPEG, PNG, BMP or TIFF. Photos that need no
pixel change are copied and only their metadata is rewritten.
.
The package holds the window program quillmark and the command-line tool
quillmark-cli, which runs the same batch engine in scripts.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${QUILLMARK_HOMEPAGE})
# Qt (with libqt6svg6, which also holds the SVG icon plug-in), libpng, libxml2 and the rest come
# from dpkg-shlibdeps. FreeImage and the text libraries are dlopened, so they are invisible there
# and named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libfreeimage3, libfontconfig1, libfreetype6, libharfbuzz0b")
# The default watermark face (Tahoma) and the Arial/Times/Courier metrics.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wine, fonts-liberation2")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "parallel")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_SOURCE_GENERATOR TXZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git" "/build/" "/out/")
include(CPack)

# --- Tests of the installed tree --------------------------------------------------------------
if(QUILLMARK_BUILD_TESTS AND shipping_build)
  set(install_test ${PROJECT_SOURCE_DIR}/tests/install/install_test.sh)
  set(install_stage ${PROJECT_BINARY_DIR}/install-test)
  set(install_env "QUILLMARK_SOURCE_DIR=${PROJECT_SOURCE_DIR};QUILLMARK_BUILD_DIR=${PROJECT_BINARY_DIR}"
                  "QUILLMARK_STAGE=${install_stage};QUILLMARK_PKGLIBDIR=${QUILLMARK_INSTALL_PKGLIBDIR}")
  set(install_checks layout man completion)
  if(TARGET quillmark)
    list(APPEND install_checks desktop window)
    list(APPEND install_env QUILLMARK_WINDOW_PROGRAM=1)
  endif()
  if(TARGET larkspur)
    list(APPEND install_env QUILLMARK_LARKSPUR=1)
  endif()
  add_test(NAME install.stage COMMAND ${install_test} stage)
  set_tests_properties(install.stage PROPERTIES FIXTURES_SETUP installed)
  foreach(check ${install_checks})
    add_test(NAME install.${check} COMMAND ${install_test} ${check})
    set_tests_properties(install.${check} PROPERTIES FIXTURES_REQUIRED installed)
  endforeach()
  foreach(check stage ${install_checks})
    set_tests_properties(install.${check} PROPERTIES LABELS install ENVIRONMENT "${install_env}"
                                                     SKIP_RETURN_CODE 77 TIMEOUT 120)
  endforeach()
  add_test(NAME install.parallel_shards
           COMMAND ${PROJECT_SOURCE_DIR}/tests/install/parallel_shards_test.sh
                   $<TARGET_FILE:quillmark-cli>)
  set_tests_properties(install.parallel_shards PROPERTIES LABELS "install;parallel"
    ENVIRONMENT "QUILLMARK_SOURCE_DIR=${PROJECT_SOURCE_DIR}" SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()
