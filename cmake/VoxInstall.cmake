# What `cmake --install` puts under the prefix: the shared library with its
# soname links, the header, a pkg-config file and a CMake package for hosts,
# the example host, the manual pages, the sample avatar, and the licence and
# notices. Everything found by relative paths, so the tree can be installed
# under any prefix (--prefix, DESTDIR) and moved afterwards.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VOX_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/voxavatar)

install(TARGETS voxavatar EXPORT voxavatarTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/voxavatar.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

# CMake package: find_package(voxavatar 2) and voxavatar::voxavatar.
install(EXPORT voxavatarTargets NAMESPACE voxavatar::
  DESTINATION ${VOX_CMAKE_PACKAGE_DIR} COMPONENT development)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/voxavatarConfig.cmake.in
  ${CMAKE_BINARY_DIR}/voxavatarConfig.cmake INSTALL_DESTINATION ${VOX_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/voxavatarConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/voxavatarConfig.cmake ${CMAKE_BINARY_DIR}/voxavatarConfigVersion.cmake
  DESTINATION ${VOX_CMAKE_PACKAGE_DIR} COMPONENT development)

# pkg-config file whose prefix is found from the file's own place, so it
# stays right whatever prefix the tree is installed under.
# vox_relative_to_prefix(<out> <dir>): <dir> under ${prefix}, or as it is
# when absolute.
function(vox_relative_to_prefix out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(VOX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH VOX_PC_UP "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" VOX_PC_UP "${VOX_PC_UP}")
  set(VOX_PC_PREFIX "\${pcfiledir}/${VOX_PC_UP}")
endif()
vox_relative_to_prefix(VOX_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
vox_relative_to_prefix(VOX_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/voxavatar.pc.in ${CMAKE_BINARY_DIR}/voxavatar.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/voxavatar.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# The example host finds the library beside its own folder.
if(TARGET ko_host)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(VOX_HOST_RPATH "${CMAKE_INSTALL_FULL_LIBDIR}")
  else()
    file(RELATIVE_PATH VOX_BIN_TO_LIB "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${CMAKE_INSTALL_LIBDIR}")
    set(VOX_HOST_RPATH "\$ORIGIN/${VOX_BIN_TO_LIB}")
  endif()
  set_target_properties(ko_host PROPERTIES INSTALL_RPATH "${VOX_HOST_RPATH}")
  install(TARGETS ko_host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/assets/sample.avatar
  DESTINATION ${CMAKE_INSTALL_DATADIR}/voxavatar COMPONENT runtime)

install(FILES ${CMAKE_SOURCE_DIR}/docs/man/voxavatar.3
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT development)
install(FILES ${CMAKE_SOURCE_DIR}/docs/man/ko_host.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/NOTICE
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
