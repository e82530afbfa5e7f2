// A library built against a newer dependency than the one installed: its one call is defined by no library the
// loader can find.
extern "C" void vantro_defined_nowhere();

extern "C" void vantro_call_defined_nowhere() { vantro_defined_nowhere(); }
