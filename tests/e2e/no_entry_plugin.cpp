// A shared library that is no plug-in: it exports no get_providers.
extern "C" __attribute__((visibility("default"))) int not_an_entry_point() {
  return 0;
}
