# The Debian package, built by CPack from the install rules (cpack -G DEB in the build folder;
# `make deb` builds the release tree's). Library dependencies come from dpkg-shlibdeps; a CJK
# font is required too, or every window shows boxes.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brisklet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Brisklet developers <developers@brisklet.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "download accelerator for the desktop")
set(CPACK_PACKAGE_DESCRIPTION
    "Brisklet sits in the notification area, watches the clipboard for links to files and for\n"
    "share links of cloud storage services, and downloads each file over many parallel HTTP\n"
    "range connections. brisklet get downloads one file in the terminal; brisklet-server is\n"
    "the maker's server for many users.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wqy-microhei | fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://brisklet.org/")
include(CPack)
