import { create } from 'zustand';

interface CountryFilterState {
  /** The country the footprint card selected; the connection list shows only its connections. */
  selectedCountry: string | null;
  setSelectedCountry: (code: string | null) => void;
}

export const useCountryFilterStore = create<CountryFilterState>((set) => ({
  selectedCountry: null,
  setSelectedCountry: (code) => set({ selectedCountry: code }),
}));
