# The management service's readers of kernel, lease and settings texts, and the
# key writer's and /etc/hosts rewrites.
kestrun_fuzz(hostconf SOURCES hostconf_fuzz.cpp LIBS lanagent_core)
