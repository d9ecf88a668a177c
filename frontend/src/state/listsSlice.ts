import { indexTabs, withoutTab } from "./tabsSlice";
import { resolveUpdate, type ListsSlice, type Slice } from "./types";

export const createListsSlice: Slice<ListsSlice> = (set, get) => ({
  recentList: [],
  favourites: [],
  setRecentList: (update) =>
    set({ recentList: resolveUpdate(update, get().recentList) }),
  setFavourites: (update) =>
    set({ favourites: resolveUpdate(update, get().favourites) }),
  isFavourite: (entry) =>
    !!entry && get().favourites.some((f) => f.file_path === entry.file_path),
  setDeletingItem: (entry) => {
    if (!entry) return;
    const path = entry.file_path;
    const state = get();
    const closed = withoutTab(state.tabs, state.activeTabPath, path);
    const keep = <T extends { file_path: string }>(list: T[]) =>
      list.some((e) => e.file_path === path)
        ? list.filter((e) => e.file_path !== path)
        : list;
    set({
      ...(closed
        ? {
            tabs: closed.tabs,
            tabsById: indexTabs(closed.tabs),
            activeTabPath: closed.activeTabPath,
          }
        : {}),
      recentList: keep(state.recentList),
      favourites: keep(state.favourites),
    });
  },
});
