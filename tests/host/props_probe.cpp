// Test-only plug-in: props_probe(path) loads the plug-in at `path` and returns what its exported
// emlrtMexFcnProperties builds, so host tests can read the properties record.
#include <dlfcn.h>
#include <mex.h>

#include <string>

extern "C" void mexFunction(int, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != 1 || !mxIsChar(prhs[0])) mexErrMsgIdAndTxt("probe:usage", "props_probe(path)");
    char* path = mxArrayToString(prhs[0]);
    std::string p = path;
    mxFree(path);
    void* h = dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) mexErrMsgIdAndTxt("probe:dlopen", "cannot load %s", p.c_str());
    using Fn = mxArray* (*)();
    auto fn = reinterpret_cast<Fn>(dlsym(h, "emlrtMexFcnProperties"));
    if (!fn) {
        dlclose(h);
        mexErrMsgIdAndTxt("probe:dlsym", "no emlrtMexFcnProperties in %s", p.c_str());
    }
    plhs[0] = fn();
    dlclose(h);
}
