// The library that carries the program's embedded resources: the busy page (":/rcdata/177")
// and the template package (":/rcdata/181"), compiled in by the Qt resource system.
