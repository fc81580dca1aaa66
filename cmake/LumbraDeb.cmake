# The Linux side as one Debian package, made in a build folder by "cpack -G DEB": the programs in
# LUMBRA_PASTA_PROGRAMAS (the wizard's install rule and its desktop entry and polkit action are in
# setup/), the systemd units of the service and the updater, and the maintainer scripts that enable
# and start them where systemd runs.

install(TARGETS lumbra lmupd lmadmin RUNTIME DESTINATION ${LUMBRA_PASTA_PROGRAMAS})

# The units' texts come from the programs' own code, the same that "/INSTALL" writes.
add_executable(lumbra_unidades ${CMAKE_SOURCE_DIR}/packaging/deb/unidades.cpp)
target_link_libraries(lumbra_unidades PRIVATE lumbra_common lumbra_warnings)
set(unidades_dir ${CMAKE_BINARY_DIR}/packaging/systemd)
add_custom_command(OUTPUT ${unidades_dir}/LMSvc.service ${unidades_dir}/LMUpd.service
  COMMAND lumbra_unidades ${LUMBRA_PASTA_PROGRAMAS} ${unidades_dir}
  DEPENDS lumbra_unidades VERBATIM)
add_custom_target(lumbra_unidades_systemd ALL DEPENDS ${unidades_dir}/LMSvc.service ${unidades_dir}/LMUpd.service)
install(FILES ${unidades_dir}/LMSvc.service ${unidades_dir}/LMUpd.service DESTINATION lib/systemd/system)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumbra)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Lumbra)
set(CPACK_PACKAGE_CONTACT "Lumbra <suporte@lumbra.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Quorvane: sends an office's fiscal files to its accounting firm's server")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pkexec | policykit-1")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/deb/postinst
    ${CMAKE_SOURCE_DIR}/packaging/deb/prerm ${CMAKE_SOURCE_DIR}/packaging/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
