// A plug-in whose import of the DLL beside it is resolved when the plug-in is loaded.
extern "C" __declspec(dllimport) int platformTestDependencyValue();
extern "C" __declspec(dllexport) int platformTestPluginValue() {
    return platformTestDependencyValue() + 1;
}
