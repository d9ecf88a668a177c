/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** Base address of the product web site; one build setting. */
  readonly VITE_QUILLORY_SITE?: string;
}
