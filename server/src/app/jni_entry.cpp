// Entry points for the Java launcher: the JVM process that the desktop shell starts is the
// server itself, so its output, its exit and a forced termination all act on the server.
#include <jni.h>

#include <string>
#include <vector>

#include "app/server_main.h"

namespace {

std::string to_utf8(JNIEnv* env, jstring s) {
  if (!s) return {};
  const char* chars = env->GetStringUTFChars(s, nullptr);
  std::string out = chars ? chars : "";
  if (chars) env->ReleaseStringUTFChars(s, chars);
  return out;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_korvane_dravik_Launcher_run(JNIEnv* env, jclass, jobjectArray args,
                                                            jstring resources) {
  std::vector<std::string> list;
  jsize n = args ? env->GetArrayLength(args) : 0;
  for (jsize i = 0; i < n; ++i) {
    auto item = static_cast<jstring>(env->GetObjectArrayElement(args, i));
    list.push_back(to_utf8(env, item));
    env->DeleteLocalRef(item);
  }
  std::string res = to_utf8(env, resources);
  if (!res.empty()) list.push_back("--resources-dir=" + res);
  return dravik::run_server(list);
}

JNIEXPORT void JNICALL Java_com_korvane_dravik_Launcher_stop(JNIEnv*, jclass) {
  dravik::request_stop();
}

}  // extern "C"
