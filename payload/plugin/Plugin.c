/* Stand-in for the Cindervale plug-in library: a real shared library that carries the version
   marker the installer reads from installed plug-ins. */

__attribute__((used, visibility("default")))
const char cindervale_version_marker[] = "com.kelvane.version=" KV_PRODUCT_VERSION "-demo";

__attribute__((visibility("default")))
const char* cindervale_version(void) {
  return cindervale_version_marker + sizeof("com.kelvane.version=") - 1;
}
