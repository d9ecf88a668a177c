// Module state of the command bridge, one instance per page.
import { DirCache, FileCache } from "./caches";

export const fileCache = new FileCache();
export const dirCache = new DirCache();
