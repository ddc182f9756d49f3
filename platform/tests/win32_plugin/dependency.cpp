// A DLL that only the plug-in beside it links, so the loader can find it only in that directory.
extern "C" __declspec(dllexport) int platformTestDependencyValue() {
    return 41;
}
