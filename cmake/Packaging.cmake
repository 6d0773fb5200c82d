# What `cmake --install` puts where, and the packages `cpack` makes of it: a Debian package on Linux,
# an installer on Windows. scripts/release drives both; see README "Releases and updates".

if(NOT TARGET tavrelchat)
  return()
endif()

set(TAVREL_PACKAGE_MAINTAINER "TavrelChat <packages@tavrelchat.com>" CACHE STRING
  "Maintainer named in the packages")
string(TIMESTAMP TAVREL_RELEASE_DATE "%Y-%m-%d" UTC)

if(UNIX AND NOT APPLE)
  include(GNUInstallDirs)
  # The AppStream description, with this build's version.
  configure_file(${PROJECT_SOURCE_DIR}/src/host/linux/com.tavrelchat.app.metainfo.xml
    ${PROJECT_BINARY_DIR}/packaging/com.tavrelchat.app.metainfo.xml @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/com.tavrelchat.app.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

  # The copyright file of the Debian package: our own terms and those of the fonts, icons and tones
  # carried inside the program.
  set(tavrel_copyright "${PROJECT_BINARY_DIR}/packaging/copyright")
  file(READ ${PROJECT_SOURCE_DIR}/packaging/copyright.in tavrel_copyright_text)
  foreach(licence IN ITEMS OFL-1.1:assets/fonts/Outfit-OFL.txt ISC:qml/components/LucideIcons-LICENSE.txt
                           CC0-1.0:sounds/LICENSE.txt)
    string(REPLACE ":" ";" licence "${licence}")
    list(GET licence 0 licence_name)
    list(GET licence 1 licence_file)
    file(READ ${PROJECT_SOURCE_DIR}/${licence_file} licence_text)
    string(STRIP "${licence_text}" licence_text)
    # Debian's copyright format: the text indented by one space, an empty line written " .".
    string(REGEX REPLACE "\n" "\n " licence_text " ${licence_text}")
    string(REGEX REPLACE "\n \n" "\n .\n" licence_text "${licence_text}")
    string(REGEX REPLACE "\n \n" "\n .\n" licence_text "${licence_text}")
    string(APPEND tavrel_copyright_text "\nLicense: ${licence_name}\n${licence_text}\n")
  endforeach()
  file(WRITE ${tavrel_copyright} "${tavrel_copyright_text}")
  # The changelog, compressed as Debian's policy asks (no name, no time stamp in the gzip header).
  set(tavrel_changelog "${PROJECT_BINARY_DIR}/packaging/changelog")
  string(TIMESTAMP tavrel_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  file(WRITE ${tavrel_changelog}
    "tavrelchat (${PROJECT_VERSION}) stable; urgency=medium\n\n"
    "  * TavrelChat ${PROJECT_VERSION}.\n\n"
    " -- ${TAVREL_PACKAGE_MAINTAINER}  ${tavrel_changelog_date}\n")
  add_custom_command(OUTPUT ${tavrel_changelog}.gz
    COMMAND gzip -9nkf ${tavrel_changelog}
    DEPENDS ${tavrel_changelog}
    COMMENT "Compressing the Debian changelog")
  # The manual page of the program.
  set(tavrel_manual "${PROJECT_BINARY_DIR}/packaging/tavrelchat.1")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/tavrelchat.1.in ${tavrel_manual} @ONLY)
  add_custom_command(OUTPUT ${tavrel_manual}.gz
    COMMAND gzip -9nkf ${tavrel_manual}
    DEPENDS ${tavrel_manual}
    COMMENT "Compressing the manual page")
  add_custom_target(tavrel_package_docs ALL DEPENDS ${tavrel_changelog}.gz ${tavrel_manual}.gz)
  install(FILES ${tavrel_copyright} ${tavrel_changelog}.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tavrelchat)
  install(FILES ${tavrel_manual}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_PACKAGE_NAME tavrelchat)
set(CPACK_PACKAGE_VENDOR tavrelchat)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TAVREL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://tavrelchat.com")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "community chat client with servers, channels and voice rooms")
set(CPACK_PACKAGE_DESCRIPTION
  "TavrelChat is a desktop community chat client. People sign up, create or join\nservers with invite codes, and talk in text, media and voice channels grouped\ninto categories. It runs on a Supabase project, a self-hosted service, or\nentirely on this computer in a preview mode.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY TavrelChat)
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/packaging/CPackProjectConfig.cmake)
configure_file(${PROJECT_SOURCE_DIR}/packaging/CPackProjectConfig.cmake.in ${CPACK_PROJECT_CONFIG_FILE} @ONLY)

if(WIN32)
  # The program with the Qt libraries, plugins and QML modules it uses, beside it in bin/.
  install(TARGETS tavrelchat RUNTIME DESTINATION bin)
  find_program(TAVREL_WINDEPLOYQT windeployqt HINTS ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS})
  install(CODE "execute_process(COMMAND \"${TAVREL_WINDEPLOYQT}\" --release --no-translations
      --qmldir \"${PROJECT_SOURCE_DIR}/qml\" \"\${CMAKE_INSTALL_PREFIX}/bin/tavrelchat.exe\"
      COMMAND_ERROR_IS_FATAL ANY)")
  # GStreamer's libraries and plugins from vcpkg, for voice.
  if(DEFINED VCPKG_INSTALLED_DIR)
    set(tavrel_vcpkg "${VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET}")
    install(DIRECTORY "${tavrel_vcpkg}/bin/" DESTINATION bin FILES_MATCHING PATTERN "*.dll")
    install(DIRECTORY "${tavrel_vcpkg}/plugins/gstreamer/" DESTINATION lib/gstreamer-1.0
      FILES_MATCHING PATTERN "*.dll")
  endif()
  # NSIS by default (makensis on the PATH); -DTAVREL_WINDOWS_INSTALLER=WIX for an .msi.
  set(TAVREL_WINDOWS_INSTALLER NSIS CACHE STRING "CPack generator of the Windows installer: NSIS or WIX")
  set(CPACK_GENERATOR ${TAVREL_WINDOWS_INSTALLER})
  set(CPACK_PACKAGE_EXECUTABLES tavrelchat TavrelChat)
  set(CPACK_CREATE_DESKTOP_LINKS tavrelchat)
  set(CPACK_NSIS_DISPLAY_NAME TavrelChat)
  set(CPACK_NSIS_PACKAGE_NAME TavrelChat)
  set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/brand/tavrelchat.ico)
  set(CPACK_NSIS_INSTALLED_ICON_NAME bin\\\\tavrelchat.exe)
  set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
  # The updater starts the installer and ends; the installer's last page starts the program again.
  set(CPACK_NSIS_MUI_FINISHPAGE_RUN tavrelchat.exe)
  # The "tavrelchat:" links open the program.
  set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS
    "WriteRegStr HKCU 'Software\\\\Classes\\\\tavrelchat' '' 'URL:TavrelChat'\nWriteRegStr HKCU 'Software\\\\Classes\\\\tavrelchat' 'URL Protocol' ''\nWriteRegStr HKCU 'Software\\\\Classes\\\\tavrelchat\\\\shell\\\\open\\\\command' '' '\"$INSTDIR\\\\bin\\\\tavrelchat.exe\" \"%1\"'")
  set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "DeleteRegKey HKCU 'Software\\\\Classes\\\\tavrelchat'")
  # WiX: a fixed upgrade code, so a newer .msi replaces the older one.
  set(CPACK_WIX_UPGRADE_GUID "6F1C2D4B-8A3E-4E57-9C0B-2D7E5A1B3C90")
  set(CPACK_WIX_PRODUCT_ICON ${PROJECT_SOURCE_DIR}/brand/tavrelchat.ico)
  set(CPACK_WIX_PROGRAM_MENU_FOLDER TavrelChat)
elseif(UNIX AND NOT APPLE)
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # tavrelchat_<version>_<arch>.deb
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The libraries the program links: worked out from the binary by dpkg-shlibdeps. What it loads at
  # run time (QML modules, GStreamer elements, Qt plugins) is added by CPackProjectConfig.cmake.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
endif()

include(CPack)
