export function readmeCorpus(modules?: string): string;
export function corpusNote(bytes: number, modules?: string): string;
