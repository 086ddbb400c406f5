# Install rules and the Debian package. The desktop entry, the icons and the
# metadata share one application id, so menus and software centres match
# them up.
include(GNUInstallDirs)

set(GLEANER_APP_ID org.gleaner.Gleaner)
set(data ${PROJECT_SOURCE_DIR}/data)

install(TARGETS gleaner RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${data}/${GLEANER_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${data}/${GLEANER_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${data}/icons/gleaner.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${GLEANER_APP_ID}.svg)
install(FILES ${data}/icons/gleaner-48.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps
        RENAME ${GLEANER_APP_ID}.png)

# Debian wants the changelog and the manual page compressed, reproducibly (no name, no time).
set(changelog_gz ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
                   COMMAND gzip -9nc ${data}/changelog > ${changelog_gz}
                   DEPENDS ${data}/changelog VERBATIM)
set(manual_gz ${CMAKE_BINARY_DIR}/gleaner.1.gz)
add_custom_command(OUTPUT ${manual_gz}
                   COMMAND gzip -9nc ${data}/gleaner.1 > ${manual_gz}
                   DEPENDS ${data}/gleaner.1 VERBATIM)
add_custom_target(gleaner_compressed_docs ALL DEPENDS ${changelog_gz} ${manual_gz})
# An install after building the program alone has no compressed files yet:
# they are made first, as the build would.
install(CODE "execute_process(COMMAND \"${CMAKE_COMMAND}\" --build \"${CMAKE_BINARY_DIR}\" --target gleaner_compressed_docs
                              RESULT_VARIABLE made)
              if(NOT made EQUAL 0)
                message(FATAL_ERROR \"the compressed changelog and manual page could not be made\")
              endif()")
install(FILES ${data}/copyright ${changelog_gz} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${manual_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME gleaner)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The Gleaner developers <gleaner@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "harvest web addresses from search-engine result pages")
set(CPACK_PACKAGE_DESCRIPTION
    "Gleaner opens search-engine result pages in an embedded browser, takes\n\
the result links of each page, turns the engines' redirect and wrapper\n\
links into the real addresses and collects them in a list that can be\n\
copied or exported. One-click harvesting pages through the results.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library packages from what the program actually links (the browser
# engine's library brings its helper process's package along).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
